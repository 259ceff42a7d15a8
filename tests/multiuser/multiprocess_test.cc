// multiprocess_test.cc - sharing one index file with another process (the
// helper program tvx_child, jobs in multiuser_child.cc): change detection
// across processes, exclusive holders, readers waiting for a writer, and
// two openers upgrading from read to write access at once, and readers
// getting their turns beside a writer that never pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A reader that finds the gate taken announces itself on its wait byte
// until it holds its read byte; the writer's endwrit lets it in.
TEST_F(MultiProcessTest, WaitingReaderAnnouncesItselfUntilItIsIn) {
  Block writer;
  ASSERT_EQ(_bopen(writer, name_.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(+writer->userslot, 0);
  const uint32_t wait_byte = kWaitBytes + 1, read_byte = kReadBytes + 1;  // the child's slot 1
  const std::string opened = dir_.file("opened"), go = dir_.file("go"), in = dir_.file("in"),
                    release = dir_.file("release");
  ChildProcess reader({"mu_read_bracket", name_, opened, go, in, release});
  ASSERT_TRUE(wait_for_file(opened));
  ASSERT_EQ(strtwrit(writer), 0);
  ASSERT_TRUE(touch(go));
  bool announced = false;
  for (int i = 0; i < kWaitMs && !announced && !file_exists(in); i++) {
    announced = !fa_test_lock(writer, wait_byte, 1);
    if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(announced);
  EXPECT_FALSE(file_exists(in)) << "read access began inside the writer's bracket";
  EXPECT_EQ(endwrit(writer), 0);
  ASSERT_TRUE(wait_for_file(in));
  EXPECT_TRUE(fa_test_lock(writer, wait_byte, 1)) << "the announcement outlived the wait";
  EXPECT_FALSE(fa_test_lock(writer, read_byte, 1));
  ASSERT_TRUE(touch(release));
  EXPECT_EQ(reader.wait(), 0);
}

// Three readers loop over read brackets while a writer runs write brackets
// back to back: each reader gets in again and again.  Without the hand-over
// of the gate at the end of each write bracket the writer takes it again
// before any waiting reader runs, and the readers get a handful of
// brackets in thousands of the writer's.  Progress is counted, not timed:
// with fair turns each reader gets about one bracket per write bracket.
TEST_F(MultiProcessTest, ReadersGetTurnsWhileAWriterLoops) {
  constexpr int kReaders = 3;
  constexpr int kWriteBrackets = 200;
  constexpr long kEnough = kWriteBrackets / 4;
  const std::string done = dir_.file("done");
  std::vector<std::string> ready, result;
  std::vector<std::unique_ptr<ChildProcess>> readers;
  std::vector<std::string> writer_args = {"mu_fair_writer", name_, std::to_string(kWriteBrackets), "3", done};
  for (int r = 0; r < kReaders; r++) {
    ready.push_back(dir_.file("ready" + std::to_string(r)));
    result.push_back(dir_.file("result" + std::to_string(r)));
    readers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"mu_fair_reader", name_, "1", ready[r], done, result[r]}));
    writer_args.push_back(ready[r]);
  }
  ChildProcess writer(writer_args);
  EXPECT_EQ(writer.wait(), 0);
  std::string counts;
  for (int r = 0; r < kReaders; r++) {
    ASSERT_EQ(readers[r]->wait(), 0) << "reader " << r;
    long brackets = -1;
    std::ifstream(result[r]) >> brackets;
    counts += " " + std::to_string(brackets);
    EXPECT_GE(brackets, kEnough) << "reader " << r;
  }
  std::cout << "read brackets beside " << kWriteBrackets << " write brackets:" << counts << std::endl;
  Block cb;
  ASSERT_EQ(_bopen(cb, name_.c_str(), 'S', TVX_ACCESS_READ), 0);
  EXPECT_EQ(+cb->reccount, static_cast<uint32_t>(kWriteBrackets));
  EXPECT_EQ(mark_of(cb), static_cast<uint8_t>(kWriteBrackets));
}

}  // namespace
}  // namespace tvx::test
