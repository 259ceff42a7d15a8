// multiprocess_test.cc - sharing one index file with another process (the
// helper program tvx_child, jobs in multiuser_child.cc): change detection
// across processes, exclusive holders, readers waiting for a writer, and
// two openers upgrading from read to write access at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "btree/position.h"
#include "format/lock_bytes.h"
#include "indexfile/file_fixture.h"

namespace tvx::test {
namespace {

class MultiProcessTest : public FileTest {
 protected:
  void SetUp() override {
    name_ = path("mp.idx");
    Block cb;
    ASSERT_EQ(bcreate(cb, name_.c_str(), 'E', TVX_ORDER_REVERSED, nullptr), 0);
    add_nodes(cb, 4);
  }
  static uint8_t mark_of(ControlBlock* cb) {
    NodeImage img;
    EXPECT_EQ(cache_read_node(cb, &img, 1), 0);
    return img.node[100];
  }
  std::string name_;
};

// A writer's change is seen by the reader's next bracket: its cached nodes
// of the file are dropped, its positions go stale, the header is reread.
// When nobody wrote in between, nothing is dropped.
TEST_F(MultiProcessTest, WritersChangeIsSeenByTheReadersNextBracket) {
  Block reader;
  ASSERT_EQ(_bopen(reader, name_.c_str(), 'S', TVX_ACCESS_READ), 0);
  auto* pos = static_cast<PositionRecord*>(std::calloc(1, sizeof(PositionRecord)));
  reader->cursors[5] = pos;
  ASSERT_EQ(strtread(reader), 0);
  EXPECT_EQ(mark_of(reader), 0);
  EXPECT_EQ(endread(reader), 0);

  ASSERT_EQ(run_child({"mu_write_change", name_, "5"}), 0);

  ASSERT_EQ(strtread(reader), 0);
  EXPECT_EQ(cache_slots_of(reader), 0);
  EXPECT_EQ(+pos->stale, 1);
  EXPECT_EQ(+reader->reccount, 5u);
  EXPECT_EQ(mark_of(reader), 5);
  EXPECT_EQ(endread(reader), 0);

  pos->stale = 0;
  const uint32_t counter = reader->updcount;
  ASSERT_EQ(strtread(reader), 0);
  EXPECT_EQ(cache_slots_of(reader), 1);
  EXPECT_EQ(+pos->stale, 0);
  EXPECT_EQ(+reader->updcount, counter);
  EXPECT_EQ(endread(reader), 0);

  // The same without brackets: the node read itself notices the change.
  ASSERT_EQ(run_child({"mu_write_change", name_, "2"}), 0);
  EXPECT_EQ(mark_of(reader), 7);
  EXPECT_EQ(+reader->reccount, 7u);
}

// A shared open of a file that another process holds exclusively falls
// back to an exclusive attempt, which fails too.
TEST_F(MultiProcessTest, SharedOpenOfAnExclusivelyHeldFileFails) {
  const std::string held = dir_.file("held"), release = dir_.file("release");
  ChildProcess child({"mu_hold_exclusive", name_, held, release});
  ASSERT_TRUE(wait_for_file(held));
  Block cb;
  EXPECT_EQ(_bopen(cb, name_.c_str(), 'S', TVX_ACCESS_READWRITE), TVX_E_FAIL);
  EXPECT_EQ(+cb->openmode, 'E');
  EXPECT_EQ(+cb->status, TVX_E_FAIL);
  EXPECT_EQ(block_state(cb), kStateClosed);
  EXPECT_EQ(bopen(cb, name_.c_str(), 'D', TVX_ACCESS_READ, nullptr), TVX_E_FAIL);
  EXPECT_EQ(copen(cb, name_.c_str()), TVX_E_FAIL);
  ASSERT_TRUE(touch(release));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(_bopen(cb, name_.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(+cb->openmode, 'S');
}

// Opener slots are counted across processes.
TEST_F(MultiProcessTest, AnotherProcessGetsTheNextFreeSlot) {
  Block first, second;
  ASSERT_EQ(_bopen(first, name_.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(_bopen(second, name_.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(run_child({"mu_open_slot", name_, "2"}), 0);
  ASSERT_EQ(mclose(first), 0);
  EXPECT_EQ(run_child({"mu_open_slot", name_, "0"}), 0);
}

// A reader waits while a writer holds the write range: the reader's
// strtread returns only after the writer has ended its bracket, and then
// sees the writer's change.
TEST_F(MultiProcessTest, ReaderWaitsWhileAWriterHoldsTheWriteRange) {
  Block reader;
  ASSERT_EQ(_bopen(reader, name_.c_str(), 'S', TVX_ACCESS_READ), 0);
  EXPECT_EQ(mark_of(reader), 0);
  const std::string held = dir_.file("held"), go = dir_.file("go"), ending = dir_.file("ending");
  ChildProcess writer({"mu_hold_write", name_, held, go, ending});
  ASSERT_TRUE(wait_for_file(held));
  ASSERT_TRUE(touch(go));
  ASSERT_EQ(strtread(reader), 0);
  EXPECT_TRUE(file_exists(ending)) << "read access began inside the writer's bracket";
  EXPECT_EQ(+reader->reccount, 1u);
  EXPECT_EQ(mark_of(reader), 1);
  EXPECT_EQ(endread(reader), 0);
  EXPECT_EQ(writer.wait(), 0);
}

// Two openers inside read brackets both open write access: neither waits
// for the other for ever, and each sees the other's change.
TEST_F(MultiProcessTest, TwoReadersUpgradingToWriteAccessBothFinish) {
  const std::string one = dir_.file("one"), two = dir_.file("two");
  ChildProcess first({"mu_upgrade", name_, one, two});
  ChildProcess second({"mu_upgrade", name_, two, one});
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  Block cb;
  ASSERT_EQ(_bopen(cb, name_.c_str(), 'S', TVX_ACCESS_READ), 0);
  EXPECT_EQ(+cb->reccount, 2u);
  EXPECT_EQ(mark_of(cb), 2);
}

}  // namespace
}  // namespace tvx::test
