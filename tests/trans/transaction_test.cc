// transaction_test.cc - beginning, ending and testing transactions: the
// arguments refused before anything changes, the log's states, kept logs,
// and a log made by one opener taken over by another.
#include <gtest/gtest.h>

#include "format/log_node.h"
#include "trans/trans_fixture.h"

namespace tvx::test {
namespace {

using Transactions = TransTest;

TEST_F(Transactions, RefusedArgumentsChangeNothing) {
  Block cb, mirror, other;
  make(cb, "f.idx");
  make(mirror, "m.idx");
  make(other, "r.idx", TVX_ORDER_REVERSED);
  Block ro;
  ASSERT_EQ(_bopen(ro, path("m.idx").c_str(), 'S', TVX_ACCESS_READ), 0);
  Block same;
  ASSERT_EQ(_bopen(same, path("f.idx").c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  const uint32_t counter = counter_on_disk(cb);
  struct Refused {
    int mode;
    ControlBlock* mirror;
    int rc;
  };
  const Refused cases[] = {
      {0, nullptr, TVX_E_RANGE},      {4, nullptr, TVX_E_RANGE},     {3, mirror, TVX_E_RANGE},
      {1, nullptr, TVX_E_NOTOPEN},    {2, nullptr, TVX_E_NOTOPEN},   {1, cb, TVX_E_RANGE},
      {1, same, TVX_E_RANGE},         {2, other, TVX_E_RANGE},       {1, ro, TVX_E_READONLY},
  };
  for (const Refused& r : cases) {
    SCOPED_TRACE(r.mode);
    EXPECT_EQ(transbeg(cb, r.mode, r.mirror), r.rc);
    EXPECT_EQ(+cb->tmode, 0u);
    EXPECT_EQ(+cb->loghead, -1);
  }
  EXPECT_EQ(counter_on_disk(cb), counter);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_HEADER), 0);
  EXPECT_EQ(transbeg(cb, 3, nullptr), TVX_E_POLICY);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);

  EXPECT_EQ(transend(cb, 1), TVX_E_FAIL);  // no transaction
  EXPECT_EQ(transend(cb, 4), TVX_E_RANGE);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), TVX_E_NOROLLBACK);
  const uint8_t entry[2] = {1, 50};
  EXPECT_EQ(translog(cb, 0, nullptr), TVX_E_RANGE);
  EXPECT_EQ(translog(cb, 7, nullptr), TVX_E_RANGE);
  EXPECT_EQ(translog(cb, 127, nullptr), TVX_E_RANGE);
  EXPECT_EQ(translog(cb, 1, nullptr), TVX_E_RANGE);
  EXPECT_EQ(translog(cb, 2, entry), 0);  // no transaction: nothing logged
  EXPECT_EQ(translog(cb, 128, nullptr), 0);
  EXPECT_EQ(transtst(cb), 0);
}

// Mode 2 keeps the first node of the log empty for the next transbeg,
// which reuses it; an empty log is -113 and a second transbeg on it
// restarts the transaction, one with entries is -112.
TEST_F(Transactions, EmptiedLogIsReused) {
  Block cb, mirror;
  make(cb, "f.idx");
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  const int32_t first = cb->loghead;
  EXPECT_EQ(transtst(cb), TVX_E_LOGEMPTY);
  EXPECT_EQ(transbeg(cb, 3, nullptr), 0);  // restarts on the same node
  EXPECT_EQ(+cb->loghead, first);
  for (int i = 0; i < 40; i++) ASSERT_EQ(add_entry(cb, i, std::string(200, 'x')), 0);  // chains nodes
  EXPECT_NE(+cb->logcur, static_cast<uint32_t>(first));
  EXPECT_EQ(transbeg(cb, 3, nullptr), TVX_E_LOGENTRIES);
  const int32_t freehead = cb->freehead;
  EXPECT_EQ(transend(cb, 2), 0);
  EXPECT_EQ(+cb->loghead, first);
  EXPECT_NE(+cb->freehead, freehead);  // the continuation nodes were freed
  EXPECT_TRUE(free_list_sane(cb));
  EXPECT_EQ(transtst(cb), TVX_E_LOGEMPTY);
  cb.close();
  copy("f.idx", "m.idx");
  reopen(cb, "f.idx");
  ASSERT_EQ(_bopen(mirror, path("m.idx").c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(transbeg(cb, 2, mirror), 0);
  EXPECT_EQ(+cb->loghead, first);
  ASSERT_EQ(add_entry(cb, 100), 0);
  EXPECT_EQ(read_file(path("f.idx")), read_file(path("m.idx")));
  EXPECT_EQ(transend(cb, 1), 0);
  EXPECT_EQ(+cb->loghead, -1);
  EXPECT_EQ(read_file(path("f.idx")), read_file(path("m.idx")));
  EXPECT_EQ(entries_of(cb).size(), 41u);
  cb.close();
  expect_valid_file(path("f.idx"));
}

// Kept logs chain through their first nodes' links; a change of index 50
// leaves no entry.
TEST_F(Transactions, KeptLogsChain) {
  Block cb;
  make(cb, "f.idx", TVX_ORDER_HOST, 'E');
  int32_t kept[2];
  for (int k = 0; k < 2; k++) {
    ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
    ASSERT_EQ(add_entry(cb, k), 0);
    kept[k] = cb->loghead;
    ASSERT_EQ(transend(cb, 3), 0);
    EXPECT_EQ(+cb->loghead, -1);
    EXPECT_EQ(+cb->logkept, kept[k]);
  }
  EXPECT_EQ(static_cast<int32_t>(u32_at(node_on_disk(cb, static_cast<uint32_t>(kept[1])), 0, 1)), kept[0]);
  EXPECT_EQ(static_cast<int32_t>(u32_at(node_on_disk(cb, static_cast<uint32_t>(kept[0])), 0, 1)), -1);
  EXPECT_EQ(entries_of(cb).size(), 2u);
  EXPECT_EQ(transtst(cb), 0);
  // Semaphores (index 50) are not logged.
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  uint8_t name[4] = {3, 'a', 'b', 'c'};
  ASSERT_EQ(cdupadd(cb, 50, name, 1, nullptr, 0), 0);
  const int16_t count = static_cast<int16_t>(
      u16_at(node_on_disk(cb, static_cast<uint32_t>(cb->loghead)), offsetof(LogNodeHeader, count), 1));
  EXPECT_EQ(count, 0);  // nothing logged, not even the marks of the access
  ASSERT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
}

// A log made by a shared opener and emptied is reused and ended by an
// exclusive one: the owner test is skipped there.
TEST_F(Transactions, ExclusiveOpenerOnASharedOpenersLog) {
  Block cb;
  make(cb, "f.idx");
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  ASSERT_EQ(add_entry(cb, 1), 0);
  ASSERT_EQ(transend(cb, 2), 0);
  reopen(cb, "f.idx", 'E');
  EXPECT_EQ(+cb->userslot, -1);
  EXPECT_EQ(transtst(cb), TVX_E_LOGEMPTY);
  EXPECT_EQ(transbeg(cb, 3, nullptr), 0);
  ASSERT_EQ(add_entry(cb, 2), 0);
  EXPECT_EQ(transend(cb, 1), 0);
  EXPECT_EQ(transtst(cb), 0);
}

// Another opener's live log: -111 for tests and transbeg, -114 for its
// roll-back; once its owner is gone the log may be rolled back.
TEST_F(Transactions, AnotherOpenersLog) {
  Block a, b;
  make(a, "f.idx");
  ASSERT_EQ(bopen(b, path("f.idx").c_str(), 'S', TVX_ACCESS_READWRITE, trans_keys()), 0);
  ASSERT_EQ(csetfile(b, TVX_POLICY_MARKER), 0);
  ASSERT_EQ(transbeg(a, 3, nullptr), 0);
  ASSERT_EQ(add_entry(a, 1), 0);
  EXPECT_EQ(transtst(b), TVX_E_OTHERLOG);
  EXPECT_EQ(transbeg(b, 3, nullptr), TVX_E_OTHERLOG);
  EXPECT_EQ(transroll(b, nullptr, 0, nullptr), TVX_E_NOROLLBACK);
  EXPECT_EQ(transend(b, 1), TVX_E_FAIL);  // not b's transaction: left alone
  EXPECT_EQ(+b->loghead, +a->loghead);
  a.close();
  EXPECT_EQ(transtst(b), TVX_E_LOGENTRIES);
  EXPECT_EQ(transroll(b, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(entries_of(b).empty());
}

}  // namespace
}  // namespace tvx::test

namespace tvx::test {
namespace {

// A block given up (imgclose) inside a write access of its transaction
// leaves entries in the log buffer that never reached its file.  When the
// same block opens another file (under the same handle, as POSIX gives
// the lowest free descriptor), those bytes must not be written into the
// new file's node of that number, which is a leaf there.
TEST_F(Transactions, LogBufferOfAFileGivenUpStaysOutOfTheNextFile) {
  {
    Block cb;
    make(cb, "a.idx");
    for (int i = 0; i < 20; i++) ASSERT_EQ(add_entry(cb, i), 0);
  }
  copy("a.idx", "b.idx");
  Entries b_entries;
  {
    Block cb;  // b grows over the node a's log takes
    reopen(cb, "b.idx");
    for (int i = 100; i < 160; i++) ASSERT_EQ(add_entry(cb, i), 0);
    b_entries = entries_of(cb);
  }
  Block cb;
  reopen(cb, "a.idx");
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  ASSERT_EQ(strtwrit(cb), 0);
  ASSERT_EQ(add_entry(cb, 50), 0);  // logged, not yet written
  const uint32_t handle = cb->fhandle;
  imgclose(cb);
  ASSERT_EQ(bopen(cb, path("b.idx").c_str(), 'S', TVX_ACCESS_READWRITE, trans_keys()), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
  if (cb->fhandle != handle) std::printf("note: b.idx got another handle; the stale buffer cannot meet it\n");
  ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
  ASSERT_EQ(add_entry(cb, 300), 0);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(entries_of(cb) == b_entries);
  cb.close();
  expect_valid_file(path("b.idx"));
}

}  // namespace
}  // namespace tvx::test
