// node_cache_test.cc - the process-wide node cache: most-recently-used
// order and victim choice, hits without copies, running without slots,
// start-up and shutdown, allocation failure, failed reads and write-backs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "indexfile/file_fixture.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

class CacheTest : public FileTest {
 protected:
  void SetUp() override { ASSERT_EQ(TARVEX_Shutdown(), 0) << "a file of an earlier test is still open"; }

  // Creates `leaf` with `nodes` labelled nodes and leaves it open
  // exclusively in `cb` with no node cached.
  void open_with_nodes(Block& cb, const std::string& leaf, uint32_t nodes, int order = TVX_ORDER_HOST) {
    ASSERT_EQ(bcreate(cb, path(leaf).c_str(), 'E', order, nullptr), 0);
    add_nodes(cb, nodes);
    ASSERT_EQ(cache_slots_of(cb), 0);
  }
};

uint32_t label(const NodeImage& img) { return img.header()->child0; }

// Every lookup moves its slot to the front; a miss takes the last slot.
TEST_F(CacheTest, LeastRecentlyUsedNodeIsTheVictim) {
  ASSERT_EQ(cibufnum(3), 0);
  Block cb;
  open_with_nodes(cb, "lru.idx", 6);
  FaultEnv counting;
  ScopedEnv use(&counting);
  NodeImage img;
  struct Step {
    uint32_t node;
    bool from_disk;
  };
  // Order after each step, front first: 0 | 1 0 | 2 1 0 | 0 2 1 | 3 0 2 |
  // 2 3 0 | 1 2 3 | (write 3) 3 1 2 | 4 3 1
  const Step steps[] = {{0, true}, {1, true}, {2, true}, {0, false}, {3, true}, {2, false}, {1, true}};
  int reads = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.node);
    ASSERT_EQ(cache_read_node(cb, &img, s.node), 0);
    EXPECT_EQ(label(img), +s.node);
    reads += s.from_disk;
    EXPECT_EQ(counting.calls(EnvOp::kRead), reads);
  }
  EXPECT_FALSE(cache_holds(cb, 0));
  EXPECT_TRUE(cache_holds(cb, 1) && cache_holds(cb, 2) && cache_holds(cb, 3));
  // A write is a lookup too: node 3 moves to the front, and node 2 is the
  // victim of the next miss.
  ASSERT_EQ(cache_read_node(cb, &img, 3), 0);
  EXPECT_EQ(cache_write_node(cb, &img, 3), 0);
  ASSERT_EQ(cache_read_node(cb, &img, 1), 0);
  ASSERT_EQ(cache_read_node(cb, &img, 4), 0);
  EXPECT_EQ(label(img), 4u);
  EXPECT_FALSE(cache_holds(cb, 2));
  EXPECT_TRUE(cache_holds(cb, 1) && cache_holds(cb, 3) && cache_holds(cb, 4));
  EXPECT_EQ(cache_slots_of(cb), 3);
}

// With the 100 slots of the default, the 101st distinct node touched
// evicts the first.
TEST_F(CacheTest, HundredAndFirstNodeEvictsTheFirst) {
  ASSERT_EQ(cache_buffer_count(), 100);
  Block cb;
  open_with_nodes(cb, "hundred.idx", 102);
  NodeImage img;
  for (uint32_t n = 0; n < 100; n++) ASSERT_EQ(cache_read_node(cb, &img, n), 0);
  EXPECT_TRUE(cache_holds(cb, 0));
  ASSERT_EQ(cache_read_node(cb, &img, 100), 0);
  EXPECT_FALSE(cache_holds(cb, 0));
  for (uint32_t n = 1; n <= 100; n++) EXPECT_TRUE(cache_holds(cb, n)) << n;
  EXPECT_EQ(cache_slots_of(cb), 100);
}

// Reading the node that the search image already holds copies nothing;
// other images always get a copy from the slot, without a disk read.
TEST_F(CacheTest, SearchImageHoldingTheNodeIsNotCopiedAgain) {
  Block cb;
  open_with_nodes(cb, "search.idx", 4);
  FaultEnv counting;
  ScopedEnv use(&counting);
  ASSERT_EQ(cache_read_node(cb, &g_search_image, 2), 0);
  EXPECT_TRUE(g_search_image.holds(cb, 2));
  EXPECT_EQ(+g_search_image.handle, +cb->fhandle);
  g_search_image.node[700] = 0x42;
  g_search_image.spill[10] = 0x43;
  ASSERT_EQ(cache_read_node(cb, &g_search_image, 2), 0);
  EXPECT_EQ(+g_search_image.node[700], 0x42);  // not copied again
  EXPECT_EQ(+g_search_image.spill[10], 0x43);
  EXPECT_EQ(counting.calls(EnvOp::kRead), 1);

  for (NodeImage* other : {&g_spare_image, &g_scratch_image}) {
    ASSERT_EQ(cache_read_node(cb, other, 2), 0);
    other->node[700] = 0x42;
    other->spill[10] = 0x43;
    ASSERT_EQ(cache_read_node(cb, other, 2), 0);
    EXPECT_EQ(+other->node[700], 0);  // a fresh copy of the slot
    EXPECT_EQ(+other->spill[10], 0);  // and a cleared work area
    EXPECT_TRUE(other->holds(cb, 2));
  }
  EXPECT_EQ(counting.calls(EnvOp::kRead), 1);

  // The log and roll-back buffers are spared the copy like the search image.
  for (NodeImage* log : {&g_log_buffer, &g_rollback_buffer}) {
    ASSERT_EQ(cache_read_node(cb, log, 3), 0);
    log->node[700] = 0x44;
    ASSERT_EQ(cache_read_node(cb, log, 3), 0);
    EXPECT_EQ(+log->node[700], 0x44);
  }
  // Once the tags are gone, the search image is filled again.
  g_search_image.clear_tags();
  ASSERT_EQ(cache_read_node(cb, &g_search_image, 2), 0);
  EXPECT_EQ(+g_search_image.node[700], 0);
  EXPECT_EQ(counting.calls(EnvOp::kRead), 2);  // node 3 only
  g_log_buffer.clear_tags();
  g_rollback_buffer.clear_tags();
}

// A descent's view of a node, kept (cache_keep_view): the search image
// holds the node without a copy of its bytes, which stay in the slot until
// the image is used as an image or the slot is about to change.
void keep_view_of(ControlBlock* cb, uint32_t n) {
  NodeView v;
  ASSERT_EQ(cache_view_node(cb, &g_search_image, n, true, &v), 0);
  cache_keep_view(&g_search_image, &v);
}

TEST_F(CacheTest, SearchImageStandsForTheSlotOfAKeptView) {
  ASSERT_EQ(cibufnum(3), 0);
  Block cb;
  open_with_nodes(cb, "stand.idx", 6);
  ASSERT_EQ(cache_read_node(cb, &g_spare_image, 2), 0);  // node 2 cached
  g_search_image.clear_tags();
  g_search_image.node[700] = 0x42;  // what the image held before
  keep_view_of(cb, 2);
  EXPECT_TRUE(g_search_image.holds(cb, 2));
  EXPECT_EQ(+g_search_image.node[700], 0x42);  // nothing copied
  EXPECT_EQ(reinterpret_cast<const NodeHeader*>(search_node())->child0, 2u);
  // The image asked for again answers at once, without a lookup: node 2
  // stays where it was in the order (a miss after 3 and 4 takes it).
  ASSERT_EQ(cache_read_node(cb, &g_spare_image, 3), 0);
  keep_view_of(cb, 2);
  EXPECT_EQ(+g_search_image.node[700], 0x42);
  EXPECT_EQ(label(search_image()), 2u);  // its own copy now
  EXPECT_EQ(+g_search_image.node[700], 0);
  ASSERT_EQ(cache_read_node(cb, &g_spare_image, 4), 0);
  ASSERT_EQ(cache_read_node(cb, &g_spare_image, 5), 0);
  EXPECT_FALSE(cache_holds(cb, 2));
  EXPECT_TRUE(g_search_image.holds(cb, 2));
}

// What happens to the slot the search image stands for leaves the image as
// a copy taken at the read would be.
TEST_F(CacheTest, SlotChangesReachTheSearchImageStandingForIt) {
  enum class Change { kEvicted, kDropped, kWrittenFromAnotherImage, kFileDropped, kReadFailed };
  struct Case {
    const char* name;
    Change change;
    bool still_held;  // the image still holds node 2 afterwards
  };
  const Case cases[] = {{"evicted", Change::kEvicted, true},
                        {"dropped", Change::kDropped, false},
                        {"written from the spare image", Change::kWrittenFromAnotherImage, false},
                        {"file's nodes dropped", Change::kFileDropped, false},
                        {"victim of a failed read", Change::kReadFailed, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cibufnum(2), 0);
    Block cb;
    open_with_nodes(cb, std::string("change") + std::to_string(static_cast<int>(c.change)) + ".idx", 5);
    g_search_image.clear_tags();
    std::memset(g_search_image.node, 0xEE, kNodeSize);
    ASSERT_EQ(cache_read_node(cb, &g_spare_image, 2), 0);
    keep_view_of(cb, 2);
    ASSERT_NE(search_node(), g_search_image.node);
    switch (c.change) {
      case Change::kEvicted:
        ASSERT_EQ(cache_read_node(cb, &g_spare_image, 3), 0);
        ASSERT_EQ(cache_read_node(cb, &g_spare_image, 4), 0);
        break;
      case Change::kDropped:
        ASSERT_EQ(cache_drop_node(cb, 2), 0);
        break;
      case Change::kWrittenFromAnotherImage:
        ASSERT_EQ(cache_read_node(cb, &g_spare_image, 2), 0);
        g_spare_image.header()->child0 = 77;
        ASSERT_EQ(cache_write_node(cb, &g_spare_image, 2), 0);
        break;
      case Change::kFileDropped:
        cache_drop_file(cb);
        break;
      case Change::kReadFailed: {
        ASSERT_EQ(cache_read_node(cb, &g_spare_image, 3), 0);  // node 2 is the last slot
        FaultEnv failing;
        failing.fail_at(EnvOp::kRead, 1);
        ScopedEnv use(&failing);
        EXPECT_NE(cache_read_node(cb, &g_spare_image, 4), 0);
        EXPECT_FALSE(cache_holds(cb, 2));
        break;
      }
    }
    // The image has its own bytes again: those of node 2 when it was read.
    EXPECT_EQ(search_node(), g_search_image.node);
    EXPECT_EQ(label(g_search_image), 2u);
    EXPECT_EQ(g_search_image.holds(cb, 2), c.still_held);
  }
}

// Buffer count 0: no slots; every node read and write goes to the file.
TEST_F(CacheTest, WithoutSlotsEveryReadAndWriteGoesToTheFile) {
  ASSERT_EQ(cibufnum(0), 0);
  EXPECT_TRUE(cache_started());
  Block cb;
  open_with_nodes(cb, "noslots.idx", 3, TVX_ORDER_REVERSED);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
  NodeImage img;
  {
    FaultEnv counting;
    ScopedEnv use(&counting);
    for (NodeImage* image : {&img, &img, &g_search_image, &g_search_image}) {
      ASSERT_EQ(cache_read_node(cb, image, 1), 0);
      EXPECT_EQ(label(*image), 1u);
      EXPECT_EQ(+image->header()->free, kEmptyNodeFree);  // converted to host order
    }
    EXPECT_EQ(counting.calls(EnvOp::kRead), 4);
    EXPECT_EQ(cache_slots_of(cb), 0);
    img.header()->count = 0;
    img.node[300] = 9;
    ASSERT_EQ(cache_write_node(cb, &img, 2), 0);  // policy 0, still at once
    EXPECT_EQ(counting.calls(EnvOp::kWrite), 1);
  }
  const std::vector<uint8_t> n2 = node_on_disk(cb, 2);
  EXPECT_EQ(n2[300], 9);
  EXPECT_EQ(u16_at(n2, offsetof(NodeHeader, free), 0), kEmptyNodeFree);  // file order on disk
  EXPECT_EQ(+img.header()->free, kEmptyNodeFree);                         // host order in memory

  // Nothing is owned, so the cache may end with the file open; a new
  // start with a positive count allocates slots.
  EXPECT_EQ(endbcb(cb), 0);
  EXPECT_FALSE(cache_started());
  ASSERT_EQ(cibufnum(4), 0);
  EXPECT_EQ(cache_buffer_count(), 4);
  ASSERT_EQ(cache_read_node(cb, &img, 2), 0);
  EXPECT_TRUE(cache_holds(cb, 2));
}

TEST_F(CacheTest, ShutdownIsRefusedWhileAnOpenFileOwnsSlots) {
  EXPECT_EQ(TARVEX_Init(), 0);
  EXPECT_EQ(TARVEX_Init(), 0);
  EXPECT_TRUE(cache_started());
  Block cb;
  open_with_nodes(cb, "owned.idx", 3);
  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &img, 1), 0);
  EXPECT_EQ(endbcb(cb), TVX_E_FAIL);
  EXPECT_EQ(TARVEX_Shutdown(), TVX_E_FAIL);
  EXPECT_EQ(cibufnum(7), TVX_E_FAIL);
  EXPECT_EQ(cache_buffer_count(), 100);
  // The cache stays usable.
  EXPECT_TRUE(cache_started());
  EXPECT_TRUE(cache_holds(cb, 1));
  ASSERT_EQ(cache_read_node(cb, &img, 2), 0);
  EXPECT_TRUE(cache_holds(cb, 2));

  ASSERT_EQ(mclose(cb), 0);
  EXPECT_EQ(endbcb(cb), 0);
  EXPECT_FALSE(cache_started());
  EXPECT_EQ(TARVEX_Shutdown(), 0);  // not started: nothing to do
  EXPECT_EQ(TARVEX_Init(), 0);
  EXPECT_TRUE(cache_started());
}

TEST_F(CacheTest, NegativeBufferCountIsRefused) {
  EXPECT_EQ(cibufnum(-1), TVX_E_RANGE);
  EXPECT_EQ(cache_buffer_count(), 100);
}

// An allocator that fails from its `fail_from`th call on.
int g_allocations = 0;
int g_fail_from = 0;
void* failing_alloc(size_t n) { return ++g_allocations >= g_fail_from ? nullptr : std::malloc(n); }

TEST_F(CacheTest, SlotAllocationFailureLeavesTheCacheStopped) {
  g_allocations = 0;
  g_fail_from = 3;
  cache_set_allocator_for_testing(failing_alloc);
  EXPECT_EQ(TARVEX_Init(), TVX_E_NOMEM);
  EXPECT_FALSE(cache_started());

  // Create and open start the cache first and give its failure back.
  Block cb;
  g_allocations = 0;
  EXPECT_EQ(bcreate(cb, path("nomem.idx").c_str(), 'E', TVX_ORDER_HOST, nullptr), TVX_E_NOMEM);
  EXPECT_EQ(+cb->brkerr, TVX_E_NOMEM);
  EXPECT_FALSE(file_exists(path("nomem.idx")));
  EXPECT_FALSE(cache_started());
  g_allocations = 0;
  EXPECT_EQ(cibufnum(5), TVX_E_NOMEM);
  EXPECT_FALSE(cache_started());

  cache_set_allocator_for_testing(nullptr);
  EXPECT_EQ(TARVEX_Init(), 0);
  EXPECT_EQ(cache_buffer_count(), 5);
  ASSERT_EQ(ccreate(cb, path("nomem.idx").c_str()), 0);
  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &img, 0), 0);
  EXPECT_EQ(cache_slots_of(cb), 1);
}

// A read that fails leaves no slot holding the node and no tag on the
// image; the slot it would have used is free again.
TEST_F(CacheTest, FailedReadLeavesNoSlotHoldingTheNode) {
  Block cb;
  open_with_nodes(cb, "short.idx", 3);
  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &img, 1), 0);
  EXPECT_EQ(cache_read_node(cb, &img, 7), TVX_E_SHORTREAD);  // beyond the end of the file
  EXPECT_FALSE(cache_holds(cb, 7));
  EXPECT_FALSE(img.holds(cb, 7));
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kRead, 1);
    EXPECT_EQ(cache_read_node(cb, &g_search_image, 2), TVX_E_HEADER);  // a failed read, not "no entry"
    EXPECT_FALSE(cache_holds(cb, 2));
    EXPECT_FALSE(g_search_image.holds(cb, 2));
  }
  EXPECT_EQ(cache_slots_of(cb), 1);
  ASSERT_EQ(cache_read_node(cb, &g_search_image, 2), 0);
  EXPECT_EQ(label(g_search_image), 2u);
}

// A dirty victim that cannot be written stays dirty, and the read that
// needed its slot fails with the write's code.
TEST_F(CacheTest, FailedWriteBackOfAVictimKeepsItDirty) {
  ASSERT_EQ(cibufnum(1), 0);
  Block cb;
  open_with_nodes(cb, "victim.idx", 3);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &img, 1), 0);
  img.node[400] = 5;
  ASSERT_EQ(cache_write_node(cb, &img, 1), 0);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 1);
    EXPECT_EQ(cache_read_node(cb, &img, 2), TVX_E_WRITE);
  }
  bool dirty = false;
  EXPECT_TRUE(cache_holds(cb, 1, &dirty));
  EXPECT_TRUE(dirty);
  EXPECT_EQ(node_on_disk(cb, 1)[400], 0);
  ASSERT_EQ(cache_read_node(cb, &img, 2), 0);  // now the victim is written
  EXPECT_EQ(node_on_disk(cb, 1)[400], 5);
  EXPECT_FALSE(cache_holds(cb, 1));
}

// The write-back of a file writes its dirty nodes in the order they turned
// dirty, each run of consecutive node numbers in that order (up to 32)
// with one write, header in the file's order; a run whose write fails
// stays dirty whole, and nothing after it is written.
TEST_F(CacheTest, WriteBackWritesRunsOfConsecutiveNodesWithOneWriteEach) {
  struct Case {
    const char* name;
    std::vector<uint32_t> dirty;  // in the order they turn dirty
    int writes;
  };
  std::vector<uint32_t> forty;
  for (uint32_t n = 1; n <= 40; n++) forty.push_back(n);
  const Case cases[] = {
      {"three runs", {5, 1, 2, 3, 7}, 3},
      {"consecutive numbers out of their dirty order", {3, 2, 1}, 3},
      {"one node", {4}, 1},
      {"a run longer than a write carries", forty, 2},
  };
  ASSERT_EQ(cibufnum(100), 0);
  int file = 0;
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fail ? ", first write fails" : ""));
      Block cb;
      open_with_nodes(cb, "runs" + std::to_string(file++) + ".idx", 41, TVX_ORDER_REVERSED);
      ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
      NodeImage img;
      for (uint32_t n : c.dirty) {
        ASSERT_EQ(cache_read_node(cb, &img, n), 0);
        img.header()->count = static_cast<int16_t>(0x0100 + n);
        img.node[400] = static_cast<uint8_t>(n);
        ASSERT_EQ(cache_write_node(cb, &img, n), 0);
      }
      {
        FaultEnv counting;
        ScopedEnv use(&counting);
        if (fail) counting.fail_at(EnvOp::kWrite, 1);
        EXPECT_EQ(cache_write_back_file(cb), fail ? TVX_E_WRITE : 0);
        EXPECT_EQ(counting.calls(EnvOp::kWrite), fail ? 1 : c.writes);
      }
      for (uint32_t n : c.dirty) {
        SCOPED_TRACE(n);
        bool dirty = false;
        EXPECT_TRUE(cache_holds(cb, n, &dirty));
        EXPECT_EQ(dirty, fail);
        const std::vector<uint8_t> disk = node_on_disk(cb, n);
        EXPECT_EQ(disk[400], fail ? 0 : n);
        if (!fail) {
          EXPECT_EQ(disk[offsetof(NodeHeader, count)], 1);  // file order: high byte first
          EXPECT_EQ(disk[offsetof(NodeHeader, count) + 1], n);
        }
      }
    }
  }
}

// A dirty slot evicted while another file is worked on goes to its own
// file in its own byte order.
TEST_F(CacheTest, EvictedSlotIsWrittenToItsOwnFileInItsOwnOrder) {
  ASSERT_EQ(cibufnum(1), 0);
  Block rev, host;
  open_with_nodes(rev, "rev.idx", 3, TVX_ORDER_REVERSED);
  open_with_nodes(host, "host.idx", 3, TVX_ORDER_HOST);
  ASSERT_EQ(csetfile(rev, TVX_POLICY_LAZY), 0);
  NodeImage img;
  ASSERT_EQ(cache_read_node(rev, &img, 1), 0);
  img.header()->level = 1;
  img.header()->count = 0x0102;
  ASSERT_EQ(cache_write_node(rev, &img, 1), 0);
  ASSERT_EQ(cache_read_node(host, &img, 2), 0);  // evicts rev's node 1
  EXPECT_FALSE(cache_holds(rev, 1));
  const std::vector<uint8_t> n1 = node_on_disk(rev, 1);
  EXPECT_EQ(n1[offsetof(NodeHeader, level)], 0);
  EXPECT_EQ(n1[offsetof(NodeHeader, level) + 1], 1);
  EXPECT_EQ(n1[offsetof(NodeHeader, count)], 1);
  EXPECT_EQ(n1[offsetof(NodeHeader, count) + 1], 2);
  EXPECT_EQ(u32_at(n1, offsetof(NodeHeader, child0), 0), 1u);
  EXPECT_EQ(label(img), 2u);
  EXPECT_TRUE(all_zero(node_on_disk(host, 1), kNodeHeaderSize, kNodeSize));
}

// Dropping forgets a node without writing it and clears the images that
// hold it; dropping a file forgets all its nodes.
TEST_F(CacheTest, DropForgetsWithoutWriting) {
  Block cb;
  open_with_nodes(cb, "drop.idx", 4);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &g_search_image, 1), 0);
  ASSERT_EQ(cache_read_node(cb, &g_spare_image, 1), 0);
  g_spare_image.node[100] = 1;
  ASSERT_EQ(cache_write_node(cb, &g_spare_image, 1), 0);
  EXPECT_FALSE(g_search_image.holds(cb, 1));  // the spare image wrote the node the search image held
  ASSERT_EQ(cache_read_node(cb, &g_search_image, 1), 0);
  EXPECT_EQ(+g_search_image.node[100], 1);
  EXPECT_EQ(cache_drop_node(cb, 1), 0);
  EXPECT_FALSE(cache_holds(cb, 1));
  EXPECT_FALSE(g_search_image.holds(cb, 1));
  EXPECT_FALSE(g_spare_image.holds(cb, 1));
  EXPECT_EQ(node_on_disk(cb, 1)[100], 0);

  ASSERT_EQ(cache_read_node(cb, &img, 2), 0);
  img.node[100] = 2;
  ASSERT_EQ(cache_write_node(cb, &img, 2), 0);
  ASSERT_EQ(cache_read_and_drop(cb, &g_search_image, 3), 0);
  EXPECT_FALSE(cache_holds(cb, 3));
  cache_drop_file(cb);
  EXPECT_EQ(cache_slots_of(cb), 0);
  EXPECT_EQ(node_on_disk(cb, 2)[100], 0);
  EXPECT_FALSE(g_search_image.holds_file(cb));
}

// An image whose count or free is negative is refused and not stored; a
// node beyond the file's extent is stored but reported.
TEST_F(CacheTest, WriteRefusesNegativeCountsAndReportsNodesBeyondTheFile) {
  Block cb;
  open_with_nodes(cb, "neg.idx", 3);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
  NodeImage img;
  make_empty_node(&img, 0, 0);
  img.header()->free = -2;
  EXPECT_EQ(cache_write_node(cb, &img, 1), TVX_E_NODE);
  img.header()->free = kEmptyNodeFree;
  img.header()->count = -1;
  EXPECT_EQ(cache_write_node(cb, &img, 1), TVX_E_NODE);
  EXPECT_FALSE(cache_holds(cb, 1));
  img.header()->count = 0;
  EXPECT_EQ(cache_write_node(cb, &img, cb->nodesize), 0);
  EXPECT_EQ(cache_write_node(cb, &img, cb->nodesize + 1), TVX_E_NODE);
  EXPECT_TRUE(cache_holds(cb, cb->nodesize + 1));
  cache_drop_file(cb);
}

}  // namespace
}  // namespace tvx::test
