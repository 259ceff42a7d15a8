// roots_test.cc - addroot and droproot: trees of their own given, shared,
// and taken apart; a damaged tree refused before anything changes.
#include <gtest/gtest.h>

#include <cstring>

#include "maint/maint_fixture.h"

namespace tvx::test {
namespace {

using Roots = MaintTest;

// Copies the bytes from kFirstNodeOffset to the end, so that two files compare node for node
// whatever opening and closing did to the header. The file must be at least kFirstNodeOffset bytes
// long.
std::vector<uint8_t> nodes_part(const std::vector<uint8_t>& file) {
  return std::vector<uint8_t>(file.begin() + kFirstNodeOffset, file.end());
}

TEST_F(Roots, AddrootMakesARootOnceAndThenOnlyAssigns) {
  Block cb;
  ASSERT_EQ(bcreate(cb, path("f.idx").c_str(), 'E', TVX_ORDER_HOST, maint_keys()), 0);
  const uint32_t before = cb->nodenext;
  ASSERT_EQ(addroot(cb, 2, 7), 0);
  EXPECT_EQ(+cb->nodenext, before + 1);
  // The arrays count from 0 while trees and indexes count from 1: tree 7 is heights[6] and
  // roots[6], index 2 is treeof[1]. Height 1 is a root with nothing below it.
  EXPECT_EQ(+cb->heights[6], 1u);
  const uint32_t root = cb->roots[6];
  // Tree 7 has its root by now, so this call takes no node and only points index 3 at it.
  ASSERT_EQ(addroot(cb, 3, 7), 0);
  EXPECT_EQ(+cb->nodenext, before + 1);
  EXPECT_EQ(+cb->roots[6], root);
  EXPECT_EQ(+cb->treeof[1], 7u);
  EXPECT_EQ(+cb->treeof[2], 7u);
  // Filled only after both calls, because addroot refuses an index that already has entries.
  fill(cb, 300);
  ASSERT_EQ(mclose(cb), 0);
  const VerifyResult v = verify_index_file(path("f.idx"));
  EXPECT_TRUE(v.ok()) << v.summary();
}

TEST_F(Roots, AddrootRefusals) {
  Block cb, ro;
  ASSERT_EQ(bcreate(cb, path("f.idx").c_str(), 'S', TVX_ORDER_HOST, maint_keys()), 0);
  // This one entry makes index 1 non-empty for the TVX_E_NDXNOTEMPTY case.
  ASSERT_EQ(cdupadd(cb, 1, const_cast<char*>("k"), 1, nullptr, 0), 0);
  ASSERT_EQ(bopen(ro, path("f.idx").c_str(), 'S', TVX_ACCESS_READ, maint_keys()), 0);
  struct Case {
    ControlBlock* cb;
    int ndx, tree, rc;
  };
  // 0 and 51 probe both ends of the range, for the tree and for the index. The read-only case uses
  // numbers in range, so that only the access mode can refuse it.
  const Case cases[] = {
      {cb, 2, 0, TVX_E_RANGE},  {cb, 2, 51, TVX_E_RANGE},          {cb, 0, 3, TVX_E_RANGE},
      {cb, 51, 3, TVX_E_RANGE}, {cb, 1, 3, TVX_E_NDXNOTEMPTY},     {ro, 2, 3, TVX_E_READONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ndx << "/" << c.tree);
    EXPECT_EQ(addroot(c.cb, c.ndx, c.tree), c.rc);
    EXPECT_EQ(+c.cb->status, c.rc);
  }
  // Index 1 is still on the main tree, and tree 3, named in four of the refused calls, never got a
  // root.
  EXPECT_EQ(+cb->treeof[0], 0u);
  EXPECT_EQ(+cb->heights[2], 0u);
  ControlBlock closed{};
  EXPECT_EQ(addroot(&closed, 2, 3), TVX_E_NOTOPEN);
  EXPECT_EQ(droproot(&closed, 2), TVX_E_NOTOPEN);
}

TEST_F(Roots, DroprootOfTheMainTreeIsRefused) {
  make_file("f.idx", 500);
  const auto before = records_on_disk(path("f.idx"));
  Block cb;
  ASSERT_EQ(bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READWRITE, maint_keys()), 0);
  EXPECT_EQ(droproot(cb, 1), TVX_E_RANGE);
  EXPECT_EQ(droproot(cb, 0), TVX_E_RANGE);
  EXPECT_EQ(droproot(cb, 51), TVX_E_RANGE);
  // Closed first, so that the comparison also covers whatever closing writes.
  cb.close();
  EXPECT_EQ(records_on_disk(path("f.idx")), before);
}

// Two indexes share tree 7; dropping it through one puts both back on the
// main tree and frees every node of tree 7 in the free-node form.
TEST_F(Roots, DroprootFreesTheSharedTree) {
  Block cb;
  // Shared, so that the verifier can read the file while it is open.
  ASSERT_EQ(bcreate(cb, path("f.idx").c_str(), 'S', TVX_ORDER_HOST, maint_keys()), 0);
  ASSERT_EQ(addroot(cb, 2, 7), 0);
  ASSERT_EQ(addroot(cb, 3, 7), 0);
  fill(cb, 1200);
  // Puts the filled nodes into the file, which the verifier reads while the block stays open.
  ASSERT_EQ(cflush(cb), 0);
  const VerifyResult was = verify_index_file(path("f.idx"));
  ASSERT_TRUE(was.ok()) << was.summary();
  // With two levels or more, droproot has to follow child links and not just free a single root.
  ASSERT_GE(+cb->heights[6], 2u);
  // The first part of a record key is its index number. Indexes 2 and 3 lose their entries with
  // tree 7, so just those of index 1 may remain.
  std::vector<RecordKey> of_index1;
  for (const RecordKey& r : sorted_records(was.records))
    if (std::get<0>(r) == 1) of_index1.push_back(r);
  ASSERT_EQ(droproot(cb, 2), 0);
  EXPECT_EQ(+cb->treeof[1], 0u);
  EXPECT_EQ(+cb->treeof[2], 0u);
  EXPECT_EQ(+cb->heights[6], 0u);
  EXPECT_EQ(+cb->roots[6], 0u);
  EXPECT_EQ(cfirst(cb, 2, nullptr, 0), TVX_E_FAIL);
  EXPECT_EQ(cfirst(cb, 3, nullptr, 0), TVX_E_FAIL);
  ASSERT_EQ(mclose(cb), 0);
  const VerifyResult v = verify_index_file(path("f.idx"));
  ASSERT_TRUE(v.ok()) << v.summary();
  EXPECT_EQ(sorted_records(v.records), of_index1);
  // Each node that left a tree must now be free: 40 tree nodes before and 25 after would call for
  // 15 free ones.
  EXPECT_EQ(v.free_nodes, was.tree_nodes - v.tree_nodes);
  // Freed nodes are empty.
  const std::vector<uint8_t> file = read_file(path("f.idx"));
  for (uint32_t n = 0; n < nodes_in(file); n++) {
    const NodeHeader h = node_header(file, n);
    // Level -1 marks a free node; nodes still in a tree are skipped.
    if (h.level != -1) continue;
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.free, kEmptyNodeFree);
    EXPECT_TRUE(all_zero(file, kFirstNodeOffset + n * kNodeSize + kNodeHeaderSize, kFirstNodeOffset + (n + 1) * kNodeSize));
  }
}

// Links of tree 7 that cannot be: -30 with the node and the finding, and
// no node or tree word changed.
TEST_F(Roots, ADamagedTreeIsNotDropped) {
  {
    Block cb;
    ASSERT_EQ(bcreate(cb, path("good.idx").c_str(), 'E', TVX_ORDER_HOST, maint_keys()), 0);
    ASSERT_EQ(addroot(cb, 2, 7), 0);
    fill(cb, 1500);
    ASSERT_EQ(mclose(cb), 0);
  }
  const std::vector<uint8_t> good = read_file(path("good.idx"));
  // Roots are 4 bytes each, so tree 7 lies (7 - 1) * 4 = 24 bytes into the array.
  const uint32_t root = load32(&good[offsetof(FileHeader, roots) + 24], kHostOrder);
  const NodeHeader rh = node_header(good, root);
  // A root above the leaf level has a real child0, which the last three cases damage.
  ASSERT_GE(rh.level, 1);
  const uint32_t child = rh.child0;
  struct Case {
    const char* what;
    uint32_t node;
    size_t field;
    uint32_t value;
    int code;
  };
  const Case cases[] = {
      {"root's child0 on the wrong level", root, offsetof(NodeHeader, child0), root, -213},
      {"child0 past the file", root, offsetof(NodeHeader, child0), 99999, -213},
      {"child on the wrong level", child, offsetof(NodeHeader, level), 7, -213},
      {"sibling loop", child, offsetof(NodeHeader, rightsib), child, -213},
      {"sibling past the file", child, offsetof(NodeHeader, rightsib), 0x7FFFFFF0, -213},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the good image each time, so that a case carries one damaged field only.
    std::vector<uint8_t> file = good;
    uint8_t* at = node_at(file, c.node) + c.field;
    // The level is a 16-bit field; a 32-bit store would spill into the bytes after it.
    if (c.field == offsetof(NodeHeader, level)) store16(at, static_cast<uint16_t>(c.value), kHostOrder);
    else store32(at, c.value, kHostOrder);
    write_file(path("bad.idx"), file);
    Block cb;
    ASSERT_EQ(bopen(cb, path("bad.idx").c_str(), 'E', TVX_ACCESS_READWRITE, maint_keys()), 0);
    EXPECT_EQ(droproot(cb, 2), TVX_E_NODE);
    EXPECT_EQ(+cb->chkcode, c.code);
    EXPECT_EQ(+cb->treeof[1], 7u);
    EXPECT_EQ(+cb->roots[6], root);
    cb.close();
    const std::vector<uint8_t> after = read_file(path("bad.idx"));
    // Compared with the damaged image, not the good one: the refused drop must neither free nor
    // mend a node.
    EXPECT_TRUE(nodes_part(after) == nodes_part(file));
    // treeof holds one byte per index, so index 2 is at offset 1.
    EXPECT_EQ(after[offsetof(FileHeader, treeof) + 1], 7);
  }
}

}  // namespace
}  // namespace tvx::test
