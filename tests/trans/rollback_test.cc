// rollback_test.cc - transactions in one process: every kind of change
// rolled back in both byte orders and modes 1 and 3, repeated roll-backs,
// a roll-back that begins a new transaction, damaged logs, a stopped
// roll-back, several files at once, and the mirror kept in step.
#include <gtest/gtest.h>

#include "format/log_node.h"
#include "trans/trans_fixture.h"

namespace tvx::test {
namespace {

struct Case {
  int order;
  int mode;
};

class RollbackKinds : public TransTest, public ::testing::WithParamInterface<Case> {};

// Adds that split leaves and the root, deletes that free leaves, replaces
// with data of several fragments, in several write accesses: the roll-back
// gives back exactly the entries before transbeg.
TEST_P(RollbackKinds, EveryChangeIsUndone) {
  const Case c = GetParam();
  Block cb, mirror;
  make(cb, "main.idx", c.order);
  for (int i = 0; i < 60; i += 2) ASSERT_EQ(add_entry(cb, i, "base" + std::to_string(i)), 0);
  cb->rebal = 1;
  const Entries before = entries_of(cb);
  if (c.mode == 1) {
    cb.close();
    copy("main.idx", "mirror.idx");
    reopen(cb, "main.idx");
    cb->rebal = 1;
    ASSERT_EQ(_bopen(mirror, path("mirror.idx").c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  }
  ASSERT_EQ(transbeg(cb, c.mode, c.mode == 1 ? mirror.get() : nullptr), 0);
  for (int i = 1; i < 60; i += 2) ASSERT_EQ(add_entry(cb, i), 0);                  // splits
  for (int i = 10; i < 40; i++) ASSERT_EQ(delete_entry(cb, i), 0);                 // frees leaves
  ASSERT_EQ(save_entry(cb, 50, std::string(900, 'x')), 0);                          // fragments
  ASSERT_EQ(strtwrit(cb), 0);
  for (int i = 100; i < 130; i++) ASSERT_EQ(add_entry(cb, i), 0);                   // one access
  ASSERT_EQ(endwrit(cb), 0);
  EXPECT_EQ(transtst(cb), TVX_E_LOGENTRIES);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  EXPECT_EQ(+cb->loghead, -1);
  EXPECT_EQ(+cb->tmode, 0u);
  EXPECT_EQ(entries_of(cb), before);
  EXPECT_TRUE(entries_of(cb, 46).empty());
  EXPECT_EQ(transtst(cb), 0);
  EXPECT_TRUE(free_list_sane(cb));
  cb.close();
  expect_valid_file(path("main.idx"));
}

INSTANTIATE_TEST_SUITE_P(OrdersAndModes, RollbackKinds,
                         ::testing::Values(Case{TVX_ORDER_HOST, 3}, Case{TVX_ORDER_REVERSED, 3},
                                           Case{TVX_ORDER_HOST, 1}, Case{TVX_ORDER_REVERSED, 1}),
                         [](const auto& info) {
                           return std::string(info.param.order == TVX_ORDER_HOST ? "Host" : "Reversed") + "Mode" +
                                  std::to_string(info.param.mode);
                         });

using Rollback = TransTest;

// The second roll-back of a process reads its log from the file, not from
// a node image that still carries the first log's tag.
TEST_F(Rollback, TwiceInARowUndoesBoth) {
  Block cb;
  make(cb, "f.idx");
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
    ASSERT_EQ(add_entry(cb, round), 0);
    ASSERT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(entries_of(cb).empty()) << "round " << round;
  }
}

// With a new mode the new transaction begins before the undo, so rolling
// it back returns to the state before the first roll-back; the bookkeeping
// keys are never logged, so index 46 ends empty.
TEST_F(Rollback, NewTransactionAfterRollback) {
  Block cb;
  make(cb, "f.idx");
  ASSERT_EQ(add_entry(cb, 1), 0);
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  ASSERT_EQ(add_entry(cb, 2), 0);
  ASSERT_EQ(transroll(cb, nullptr, 3, nullptr), 0);
  EXPECT_EQ(+cb->tmode, 3u);
  EXPECT_EQ(entries_of(cb).size(), 1u);
  ASSERT_EQ(add_entry(cb, 3), 0);
  ASSERT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  const Entries e = entries_of(cb);
  EXPECT_EQ(e.size(), 2u);
  EXPECT_TRUE(e.count({trans_key(1), 1u}) && e.count({trans_key(2), 2u}));
  EXPECT_TRUE(entries_of(cb, 46).empty());
  EXPECT_EQ(transtst(cb), 0);
}

int g_calls = 0;
int TVX_CALL stop_at_third(ControlBlock*, double progress, const void*) {
  return progress >= 0 && ++g_calls == 3 ? 77 : 0;
}

// A callback that stops half way: the log stays, a second roll-back
// completes the undo.
TEST_F(Rollback, StoppedByItsCallbackCanBeRunAgain) {
  Block cb;
  make(cb, "f.idx");
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  for (int i = 0; i < 5; i++) ASSERT_EQ(add_entry(cb, i), 0);
  g_calls = 0;
  EXPECT_EQ(transroll(cb, stop_at_third, 0, nullptr), 77);
  EXPECT_EQ(transtst(cb), TVX_E_LOGENTRIES);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(entries_of(cb).empty());
  EXPECT_TRUE(entries_of(cb, 46).empty());
  EXPECT_EQ(transtst(cb), 0);
}

// A roll-back inside an open write access of the transaction's block
// undoes that access's changes too.
TEST_F(Rollback, InsideAnOpenWriteAccess) {
  Block cb;
  make(cb, "f.idx");
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  ASSERT_EQ(add_entry(cb, 1), 0);
  ASSERT_EQ(strtwrit(cb), 0);
  ASSERT_EQ(add_entry(cb, 2), 0);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  EXPECT_EQ(endwrit(cb), 0);
  EXPECT_TRUE(entries_of(cb).empty());
}

// Entries of two files in one write access of the first: the log buffer
// goes to the first file's log before it takes the second's node.
TEST_F(Rollback, TwoFilesInTransactions) {
  Block a, b;
  make(a, "a.idx");
  make(b, "b.idx");
  ASSERT_EQ(transbeg(a, 3, nullptr), 0);
  ASSERT_EQ(transbeg(b, 3, nullptr), 0);
  ASSERT_EQ(strtwrit(a), 0);
  ASSERT_EQ(add_entry(a, 1), 0);
  ASSERT_EQ(add_entry(b, 2), 0);
  ASSERT_EQ(endwrit(a), 0);
  EXPECT_EQ(transroll(a, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(entries_of(a).empty());
  EXPECT_EQ(entries_of(b).size(), 1u);
  EXPECT_EQ(transend(b, 1), 0);
}

// Damaged logs are refused with -30 before anything changes.
TEST_F(Rollback, DamagedLogIsRefusedUntouched) {
  enum Damage { kSelfLink, kHeadZero, kLinkIntoLeaf };
  for (Damage d : {kSelfLink, kHeadZero, kLinkIntoLeaf}) {
    SCOPED_TRACE(d);
    Block cb;
    const std::string name = "f" + std::to_string(d) + ".idx";
    make(cb, name, TVX_ORDER_HOST, 'E');
    for (int i = 0; i < 30; i++) ASSERT_EQ(add_entry(cb, i), 0);
    cb->rebal = 1;
    for (int i = 0; i < 15; i++) ASSERT_EQ(delete_entry(cb, i), 0);  // a free list
    ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
    ASSERT_EQ(add_entry(cb, 100), 0);
    const int32_t head = cb->loghead;
    const uint32_t leaf = cb->root0;
    cb.close();  // the log is left in the file
    std::vector<uint8_t> bytes = read_file(path(name));
    if (d == kHeadZero)
      store32(&bytes[offsetof(FileHeader, loghead)], 0, 1);
    else
      store32(&bytes[kFirstNodeOffset + kNodeSize * head + offsetof(LogNodeHeader, next)],
              d == kSelfLink ? static_cast<uint32_t>(head) : leaf, 1);
    write_file(path(name), bytes);
    reopen(cb, name, 'E');
    cb->rebal = 1;
    const Entries before = entries_of(cb);
    const int32_t freehead = cb->freehead;
    EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), TVX_E_NODE);
    EXPECT_EQ(entries_of(cb), before);
    EXPECT_EQ(+cb->freehead, freehead);
    EXPECT_EQ(+cb->loghead, d == kHeadZero ? 0 : head);
    EXPECT_TRUE(free_list_sane(cb));
  }
}

// Mode 1 with three cache slots, a free list and enough entries to chain
// many log nodes while leaves split: every entry there, the free list
// sound, the mirror equal to the file after every write access.
TEST_F(Rollback, ManyLogNodesWithAMirrorAndASmallCache) {
  Block cb, mirror;
  make(cb, "main.idx");
  for (int i = 0; i < 40; i++) ASSERT_EQ(add_entry(cb, i * 3), 0);
  cb->rebal = 1;
  for (int i = 10; i < 30; i++) ASSERT_EQ(delete_entry(cb, i * 3), 0);
  cb.close();
  copy("main.idx", "mirror.idx");
  ASSERT_EQ(cibufnum(3), 0);
  reopen(cb, "main.idx");
  ASSERT_EQ(_bopen(mirror, path("mirror.idx").c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(transbeg(cb, 1, mirror), 0);
  for (int i = 0; i < 120; i++) {
    ASSERT_EQ(add_entry(cb, 1000 + (i * 37) % 120, std::string(300, 'm')), 0);
    if (i % 40 == 0) {
      EXPECT_EQ(read_file(path("main.idx")), read_file(path("mirror.idx"))) << "after add " << i;
    }
  }
  EXPECT_GT(+cb->logcur, +cb->logfirst);
  EXPECT_EQ(entries_of(cb).size(), 140u);
  EXPECT_TRUE(free_list_sane(cb));
  EXPECT_EQ(transend(cb, 1), 0);
  EXPECT_EQ(read_file(path("main.idx")), read_file(path("mirror.idx")));
  EXPECT_TRUE(free_list_sane(cb));
  cb.close();
  mirror.close();
  expect_valid_file(path("main.idx"));
  expect_valid_file(path("mirror.idx"));
}

}  // namespace
}  // namespace tvx::test
