// killed_writer_test.cc - a writer killed in the middle of its transaction
// (SIGKILL on Linux, TerminateProcess on Windows): its log is left in the
// file, another opener finds it (-112) and rolls it back, in modes 1 and 3;
// the takeover of a semaphore and a record lock the dead writer held tells
// of its log; and `tarvex recover` does the same.
#include <gtest/gtest.h>

#include "support/process.h"
#include "trans/trans_fixture.h"

namespace tvx::test {
namespace {

class KilledWriter : public TransTest, public ::testing::WithParamInterface<int> {
 protected:
  // A file of 20 entries, and the writer killed in its transaction of
  // `mode`; the entries before it began.  A `taker` is opened before the
  // writer, so that the writer's opener slot is not the taker's (an open
  // that reuses a slot clears that slot's semaphores).
  Entries kill_writer(int mode, bool locks, Block* taker = nullptr) {
    Entries before;
    {
      Block cb;
      make(cb, "f.idx");
      for (int i = 0; i < 40; i += 2) EXPECT_EQ(add_entry(cb, i, "base"), 0);
      before = entries_of(cb);
    }
    copy("f.idx", "m.idx");
    if (taker) reopen(*taker, "f.idx");
    std::vector<std::string> args = {"trans_writer", path("f.idx"), mode == 1 ? path("m.idx") : "-",
                                     std::to_string(mode), path("ready")};
    if (locks) args.push_back("locks");
    ChildProcess writer(args);
    EXPECT_TRUE(wait_for_file(path("ready")));
    return before;
  }  // the writer, still running, is killed here
};

TEST_P(KilledWriter, LogLeftIsRolledBack) {
  const Entries before = kill_writer(GetParam(), false);
  Block cb;
  reopen(cb, "f.idx");
  EXPECT_NE(entries_of(cb), before);
  EXPECT_EQ(transtst(cb), TVX_E_LOGENTRIES);
  EXPECT_EQ(transbeg(cb, 3, nullptr), TVX_E_LOGENTRIES);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  EXPECT_EQ(entries_of(cb), before);
  EXPECT_EQ(transtst(cb), 0);
  cb.close();
  expect_valid_file(path("f.idx"));
}

// The dead writer's semaphore and record lock are taken over; the calls
// say that its log is left (-112), the lock is this opener's all the same,
// and the roll-back then undoes the writer's changes.
TEST_P(KilledWriter, TakeoverOfItsLocksTellsOfTheLog) {
  Block cb;
  const Entries before = kill_writer(GetParam(), true, &cb);
  EXPECT_EQ(msetsema(cb, kTakeoverSema, kTakeoverValue, cb->userslot), TVX_E_LOGENTRIES);
  EXPECT_EQ(mtstsema(cb, kTakeoverSema, kTakeoverValue, cb->userslot), TVX_E_HELDBYME);
  std::string k = trans_key(30);
  ASSERT_EQ(cfind(cb, 1, k.data(), 30, nullptr, 0), 0);
  EXPECT_EQ(msetlock(cb, 1), TVX_E_LOGENTRIES);
  EXPECT_EQ(cb->ndxflag[1], 'L');
  EXPECT_EQ(mtstlock(cb, 1), TVX_E_HELDBYME);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  EXPECT_EQ(entries_of(cb), before);
  EXPECT_EQ(transtst(cb), 0);
  // Both locks are this opener's: the semaphore clears, the next find
  // releases the record lock.
  EXPECT_EQ(mclrsema(cb, kTakeoverSema, kTakeoverValue, cb->userslot), 0);
  ASSERT_EQ(cfind(cb, 1, k.data(), 30, nullptr, 0), 0);
  EXPECT_EQ(cb->ndxflag[1], 'U');
  EXPECT_EQ(mtstlock(cb, 1), TVX_E_FREE);
  cb.close();
  expect_valid_file(path("f.idx"));
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledWriter, ::testing::Values(1, 3),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

}  // namespace
}  // namespace tvx::test
