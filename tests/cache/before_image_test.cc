// before_image_test.cc - the before-images that the node cache saves into
// an attached backup image file: once per node and update-counter value,
// at 1024 + 2072 k, the slot's header words in host order followed by the
// node with its header in the indexed file's order; the mark and checksum
// of a whole record in the descriptor's third and fourth words.
#include <gtest/gtest.h>

#include <cstring>

#include "indexfile/file_fixture.h"
#include "trans/backup_image.h"

namespace tvx::test {
namespace {

// One before-image record as it lies in the image file.
struct Record {
  CacheSlot slot;  // the words in host order, the node in file order
};

class BeforeImageTest : public FileTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ccreate(img_, path("backup.idx").c_str()), 0);
    ASSERT_EQ(bcreate(cb_, path("data.idx").c_str(), 'E', GetParam(), nullptr), 0);
    add_nodes(cb_, 4);
    ASSERT_EQ(csetfile(cb_, TVX_POLICY_LAZY), 0);
    // Attached by hand, as the backup-image call does.
    cb_->imgcb = img_;
    cb_->imgcount = 0;
    cb_->imgsynced = 0;
  }
  void TearDown() override {
    cb_->imgcb = nullptr;
    cb_.close();
    img_.close();
    FileTest::TearDown();
  }

  Record record(uint32_t k) {
    Record r;
    std::vector<uint8_t> raw = read_through(img_, kFirstNodeOffset + kBeforeImageSize * k, kBeforeImageSize);
    std::memcpy(&r.slot, raw.data(), kBeforeImageSize);
    return r;
  }
  uint32_t flag() { return file_order(cb_); }

  // Reads node n through the cache, puts `mark` into its entry area and
  // writes it back through the cache.
  void change(uint32_t n, uint8_t mark) {
    NodeImage work;
    ASSERT_EQ(cache_read_node(cb_, &work, n), 0);
    work.node[kNodeHeaderSize] = mark;
    ASSERT_EQ(cache_write_node(cb_, &work, n), 0);
  }

  Block img_;  // declared first: the indexed file goes first
  Block cb_;
};

TEST_P(BeforeImageTest, NodeIsSavedOncePerCounterValue) {
  const uint32_t first = cb_->updcount;
  change(1, 0x11);
  change(1, 0x12);  // same counter value: not saved again
  EXPECT_EQ(+cb_->imgcount, 1u);

  Record r0 = record(0);
  EXPECT_EQ(+r0.slot.owner, cb_.get());
  EXPECT_EQ(+r0.slot.handle, +cb_->fhandle);
  EXPECT_EQ(+r0.slot.node, 1u);
  EXPECT_EQ(+r0.slot.dirty, kBeforeImageMark);
  BeforeImageRecord whole;
  std::memcpy(&whole, &r0.slot, sizeof whole);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r0.slot.next), before_image_checksum(whole));
  EXPECT_EQ(+r0.slot.stamp, first);
  // The node as it was before the first change, header in file order.
  EXPECT_EQ(load32(r0.slot.image + offsetof(NodeHeader, child0), flag()), 1u);
  EXPECT_EQ(load32(r0.slot.image + offsetof(NodeHeader, rightsib), flag()), 0xFFFFFFFFu);
  EXPECT_EQ(load16(r0.slot.image + offsetof(NodeHeader, free), flag()), static_cast<uint16_t>(kEmptyNodeFree));
  EXPECT_EQ(+r0.slot.image[kNodeHeaderSize], 0);

  // A new counter value: the node's content of the first value is saved as
  // the next record.
  cb_->updcount++;
  change(1, 0x13);
  EXPECT_EQ(+cb_->imgcount, 2u);
  Record r1 = record(1);
  EXPECT_EQ(+r1.slot.node, 1u);
  EXPECT_EQ(+r1.slot.dirty, kBeforeImageMark);
  EXPECT_EQ(+r1.slot.stamp, first + 1);
  EXPECT_EQ(+r1.slot.image[kNodeHeaderSize], 0x12);
  EXPECT_EQ(load16(r1.slot.image + offsetof(NodeHeader, free), flag()), static_cast<uint16_t>(kEmptyNodeFree));
  // Record 0 is left as it was.
  EXPECT_EQ(+record(0).slot.image[kNodeHeaderSize], 0);
  // The cached node itself stays in host order.
  NodeImage work;
  ASSERT_EQ(cache_read_node(cb_, &work, 1), 0);
  EXPECT_EQ(+work.header()->free, kEmptyNodeFree);
  EXPECT_EQ(+work.node[kNodeHeaderSize], 0x13);
}

// A write that misses the cache saves the node's content on disk first
// (once per counter value: the slot then counts as saved), except for a
// node at or beyond the `nodenext` the image's header recorded: it did not
// exist when the write access opened.
TEST_P(BeforeImageTest, WriteThatMissesTheCacheSavesTheDiskContent) {
  NodeImage work;
  labelled_node(&work, 2);
  img_->nodenext = 2;  // as the start of a write access records it
  ASSERT_EQ(cache_write_node(cb_, &work, 2), 0);
  EXPECT_EQ(+cb_->imgcount, 0u);
  img_->nodenext = cb_->nodenext;
  cb_->updcount++;
  ASSERT_EQ(cache_write_node(cb_, &work, 2), 0);  // a hit: the slot's content
  EXPECT_EQ(+cb_->imgcount, 1u);
  cache_drop_node(cb_, 2);
  EXPECT_EQ(+cb_->imgcount, 2u);
  cb_->updcount++;
  labelled_node(&work, 5);
  ASSERT_EQ(cache_write_node(cb_, &work, 2), 0);  // a miss: the disk's content
  ASSERT_EQ(cache_write_node(cb_, &work, 2), 0);
  EXPECT_EQ(+cb_->imgcount, 3u);
  EXPECT_EQ(+record(2).slot.node, 2u);
  EXPECT_EQ(+record(2).slot.stamp, +cb_->updcount);
  EXPECT_EQ(0, std::memcmp(record(2).slot.image, node_on_disk(cb_, 2).data(), kNodeSize));
}

// Dropping a cached node saves it whatever its stamp: the node is about to
// be written past the cache.
TEST_P(BeforeImageTest, DirectWriteOfACachedNodeSavesItFirst) {
  change(3, 0x31);
  EXPECT_EQ(+cb_->imgcount, 1u);
  NodeImage work;
  labelled_node(&work, 3);
  ASSERT_EQ(write_node_direct(cb_, &work, 3), 0);
  EXPECT_EQ(+cb_->imgcount, 2u);
  EXPECT_EQ(+record(1).slot.image[kNodeHeaderSize], 0x31);
  EXPECT_FALSE(cache_holds(cb_, 3));
  // Not cached: its content on disk is saved, unless the node is new in
  // this write access.
  img_->nodenext = 3;
  ASSERT_EQ(write_node_direct(cb_, &work, 3), 0);
  EXPECT_EQ(+cb_->imgcount, 2u);
  img_->nodenext = cb_->nodenext;
  ASSERT_EQ(write_node_direct(cb_, &work, 3), 0);
  EXPECT_EQ(+cb_->imgcount, 3u);
}

// Each outermost write bracket starts the image over: the header of the
// indexed file with the bracket's counter, then records from 0.
TEST_P(BeforeImageTest, EveryOutermostWriteBracketStartsTheImageOver) {
  change(1, 0x21);
  EXPECT_EQ(+cb_->imgcount, 1u);
  ASSERT_EQ(strtwrit(cb_), 0);
  EXPECT_EQ(+cb_->imgcount, 0u);
  EXPECT_EQ(+img_->hdrdirty, 0u);
  const FileHeader h = header_on_disk(img_);
  EXPECT_EQ(+h.updcount, +cb_->updcount);
  EXPECT_EQ(+h.nodesize, +cb_->nodesize);
  EXPECT_EQ(+h.nodenext, +cb_->nodenext);
  EXPECT_EQ(0, std::memcmp(h.byteorder, cb_->byteorder, 4));
  change(1, 0x22);
  change(2, 0x23);
  change(1, 0x24);
  ASSERT_EQ(strtwrit(cb_), 0);  // nested: no new start
  change(2, 0x25);
  EXPECT_EQ(endwrit(cb_), 0);
  EXPECT_EQ(endwrit(cb_), 0);
  EXPECT_EQ(+cb_->imgcount, 2u);
  EXPECT_EQ(+record(0).slot.node, 1u);
  EXPECT_EQ(+record(0).slot.stamp, +cb_->updcount);
  EXPECT_EQ(+record(0).slot.image[kNodeHeaderSize], 0x21);
  EXPECT_EQ(+record(1).slot.node, 2u);
  EXPECT_EQ(+record(1).slot.image[kNodeHeaderSize], 0);

  // Written back: the image is flushed before the nodes it protects (the
  // exclusive bracket of policy 0 wrote nothing, so no flush came yet).
  EXPECT_EQ(+cb_->imgsynced, kImageNotSynced);
  EXPECT_EQ(cache_write_back_file(cb_), 0);
  EXPECT_EQ(+cb_->imgsynced, 2u);
  EXPECT_EQ(node_on_disk(cb_, 1)[kNodeHeaderSize], 0x24);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, BeforeImageTest, ::testing::Values(TVX_ORDER_HOST, TVX_ORDER_REVERSED),
                         [](const auto& info) { return info.param == TVX_ORDER_HOST ? "Host" : "Reversed"; });

}  // namespace
}  // namespace tvx::test
