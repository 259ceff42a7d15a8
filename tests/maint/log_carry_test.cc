// log_carry_test.cc - z_bbuild: leaves into a file the caller made, and the
// old file's unfinished transaction carried over entry for entry.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "format/log_node.h"
#include "maint/maint_fixture.h"

namespace tvx::test {
namespace {

using Carry = MaintTest;

// The entries of the log `loghead` names in a file image: type and payload
// (the bytes from the length byte on), and where each entry's sequence
// number lies.
struct LoggedEntry {
  int type;
  std::string payload;
  size_t tseq_at;
};
std::vector<LoggedEntry> current_log(const std::vector<uint8_t>& file, std::vector<uint32_t>* chain = nullptr) {
  const uint32_t order = header_order(file.data());
  std::vector<LoggedEntry> out;
  int32_t n = static_cast<int32_t>(load32(&file[offsetof(FileHeader, loghead)], order));
  for (int guard = 0; n > 0 && guard < 10000; guard++) {
    const size_t base = kFirstNodeOffset + static_cast<size_t>(n) * kNodeSize;
    if (chain) chain->push_back(static_cast<uint32_t>(n));
    const int count = load16(&file[base + offsetof(LogNodeHeader, count)], order);
    size_t at = base + kNodeHeaderSize;
    for (int i = 0; i < count; i++) {
      const uint8_t* e = &file[at];
      out.push_back({e[offsetof(LogEntryHeader, type)], std::string(reinterpret_cast<const char*>(e) + 11, e[11] + 1u),
                     at + offsetof(LogEntryHeader, tseq)});
      at += static_cast<size_t>(log_entry_size(e));
    }
    n = static_cast<int32_t>(load32(&file[base + offsetof(LogNodeHeader, next)], order));
  }
  return out;
}

struct Calls {
  int nodes = 0, skipped = 0, failed = 0, last_count = -1;
  int stop_at = -1;
};
Calls g_calls;
int TVX_CALL count_calls(ControlBlock* src, int count, const void*, int code) {
  if (code == 0) {
    EXPECT_EQ(count, g_calls.nodes);
    g_calls.nodes++;
  }
  if (code == 1) g_calls.skipped++;
  if (code < 0) g_calls.failed++;
  if (code == 0 && count == g_calls.stop_at) src->stopcode = 77;
  return 0;
}

class CarryTest : public Carry {
 protected:
  // old.idx: entries in three indexes, then an unfinished mode-3
  // transaction of adds, deletes and an entry of the caller's own over
  // several log nodes (the file copied while it runs).
  void make_pending(int order = TVX_ORDER_HOST) {
    Block cb;
    ciunlink(path("live.idx").c_str());
    // Shared, so that the file can be copied while it is open.
    ASSERT_EQ(bcreate(cb, path("live.idx").c_str(), 'S', order, maint_keys()), 0);
    fill(cb, 400);
    ASSERT_EQ(cflush(cb), 0);
    write_file(path("before.idx"), read_file(path("live.idx")));
    ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
    ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
    for (int i = 0; i < 150; i++) {
      int32_t k = 200000 + i;
      ASSERT_EQ(cdupadd(cb, 2, &k, static_cast<uint32_t>(i), "pending", 7), 0);
    }
    int32_t k = 200003;
    ASSERT_EQ(cdelete(cb, 2, &k, 3), 0);
    const uint8_t own[] = {3, 'a', 'b', 'c'};
    ASSERT_EQ(translog(cb, 130, own), 0);
    ASSERT_EQ(cflush(cb), 0);
    write_file(path("old.idx"), read_file(path("live.idx")));
    ASSERT_EQ(transend(cb, 1), 0);
  }
  void make_new(Block& cb, int order = TVX_ORDER_HOST) {
    ciunlink(path("new.idx").c_str());
    ASSERT_EQ(bcreate(cb, path("new.idx").c_str(), 'S', order, maint_keys()), 0);
  }
};

TEST_F(CarryTest, APendingLogComesAcrossEntryForEntry) {
  for (const int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
    SCOPED_TRACE(order);
    make_pending(order);
    const std::vector<uint8_t> old = read_file(path("old.idx"));
    std::vector<uint32_t> chain;
    const std::vector<LoggedEntry> logged = current_log(old, &chain);
    ASSERT_GT(chain.size(), 2u);
    ASSERT_GT(logged.size(), 150u);
    Block cb;
    make_new(cb, order);
    ASSERT_EQ(csetfile(cb, TVX_POLICY_ALL), 0);
    g_calls = Calls{};
    ASSERT_EQ(z_bbuild(path("old.idx").c_str(), cb, order, count_calls), 0);
    EXPECT_EQ(g_calls.nodes, static_cast<int>(nodes_in(old)));
    EXPECT_GT(g_calls.skipped, 0) << "branch nodes";
    EXPECT_EQ(g_calls.failed, 0);
    EXPECT_FALSE(block_open(cb)) << "the new file is closed at the end";
    // The carried transaction is unfinished in the new file.
    ASSERT_EQ(bopen(cb, path("new.idx").c_str(), 'S', TVX_ACCESS_READWRITE, maint_keys()), 0);
    EXPECT_EQ(transtst(cb), TVX_E_LOGENTRIES);
    // One bookkeeping key per log node with entries, naming the node.
    int keys = 0;
    char key[16] = "TRANSRBLD";
    uint8_t data[4];
    for (int rc = cfind(cb, 46, key, 0, data, 4); rc == 0 || rc == 1; rc = cnext(cb, 46, data, 4)) {
      if (std::strcmp(static_cast<const char*>(cb->keyptr), "TRANSRBLD") != 0) break;
      EXPECT_EQ(std::find(chain.begin(), chain.end(), load32(data, header_order(old.data()))) != chain.end(), true);
      keys++;
    }
    EXPECT_EQ(keys, static_cast<int>(chain.size()));
    const std::vector<LoggedEntry> carried = current_log(read_file(path("new.idx")));
    ASSERT_EQ(carried.size(), logged.size());
    for (size_t i = 0; i < logged.size(); i++) {
      EXPECT_EQ(carried[i].type, logged[i].type) << i;
      EXPECT_EQ(carried[i].payload, logged[i].payload) << i;
    }
    // Rolled back, the new file holds what the old one held before the
    // transaction.
    ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
    ASSERT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
    cb.close();
    EXPECT_EQ(records_on_disk(path("new.idx")), records_on_disk(path("before.idx")));
  }
}

TEST_F(CarryTest, ASequenceGapCarriesNothingButTheLeaves) {
  make_pending();
  std::vector<uint8_t> old = read_file(path("old.idx"));
  const std::vector<LoggedEntry> logged = current_log(old);
  store16(&old[logged[100].tseq_at], 5000, kHostOrder);
  write_file(path("old.idx"), old);
  Block cb;
  make_new(cb);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_HEADER), 0);
  EXPECT_EQ(bbuild(path("old.idx").c_str(), cb, 1), TVX_E_LOGTYPE);
  EXPECT_FALSE(block_open(cb));
  ASSERT_EQ(bopen(cb, path("new.idx").c_str(), 'S', TVX_ACCESS_READ, maint_keys()), 0);
  EXPECT_EQ(+cb->loghead, -1) << "no transaction was begun";
  cb.close();
  // Every leaf entry of the old file came across (the log's own adds too:
  // they are in its leaves).
  std::vector<RecordKey> old_leaves;
  for (const RecordKey& r : records_on_disk(path("old.idx")))
    if (std::get<0>(r) != 46) old_leaves.push_back(r);
  std::vector<RecordKey> got;
  for (const RecordKey& r : records_on_disk(path("new.idx")))
    if (std::get<0>(r) != 46) got.push_back(r);
  EXPECT_EQ(got, old_leaves);
}

// A log that is not the current one (ended and kept) is history: nothing
// is carried.
TEST_F(CarryTest, AKeptLogIsNotCarried) {
  {
    Block cb;
    ASSERT_EQ(bcreate(cb, path("old.idx").c_str(), 'E', TVX_ORDER_HOST, maint_keys()), 0);
    ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
    ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
    int32_t k = 1;
    ASSERT_EQ(cdupadd(cb, 2, &k, 1, nullptr, 0), 0);
    ASSERT_EQ(transend(cb, 3), 0);
  }
  Block cb;
  make_new(cb);
  EXPECT_EQ(bbuild(path("old.idx").c_str(), cb, 1), 0);
  ASSERT_EQ(bopen(cb, path("new.idx").c_str(), 'S', TVX_ACCESS_READ, maint_keys()), 0);
  EXPECT_EQ(+cb->loghead, -1);
  EXPECT_EQ(cfind(cb, 46, const_cast<char*>("TRANSRBLD"), 0, nullptr, 0), TVX_E_FAIL);
}

TEST_F(CarryTest, RefusalsAndStops) {
  make_pending();
  Block host, reversed, ro;
  make_new(host);
  ASSERT_EQ(bcreate(reversed, path("rev.idx").c_str(), 'E', TVX_ORDER_REVERSED, maint_keys()), 0);
  {
    Block w;
    ASSERT_EQ(bcreate(w, path("ro.idx").c_str(), 'E', TVX_ORDER_HOST, maint_keys()), 0);
  }
  ASSERT_EQ(bopen(ro, path("ro.idx").c_str(), 'S', TVX_ACCESS_READ, maint_keys()), 0);
  struct Case {
    const char* what;
    const char* old;
    ControlBlock* cb;
    int order;
    int rc;
  };
  const Case cases[] = {
      {"order 0", "old.idx", host, 0, TVX_E_BYTEORDER},
      {"order 4", "old.idx", host, 4, TVX_E_BYTEORDER},
      {"new file reversed", "old.idx", reversed, 1, TVX_E_BYTEORDER},
      {"old file host, order 2", "old.idx", reversed, 2, TVX_E_BYTEORDER},
      {"no old file", "missing.idx", host, 1, TVX_E_CONV_OPEN},
      {"read-only", "old.idx", ro, 1, TVX_E_READONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(z_bbuild(path(c.old).c_str(), c.cb, c.order, nullptr), c.rc);
    EXPECT_EQ(+c.cb->tmode, 0u);
    EXPECT_TRUE(block_open(c.cb)) << "refused before the old file was read: the new file stays open";
  }
  // The callback stops the scan through the source block's stopcode.
  g_calls = Calls{};
  g_calls.stop_at = 3;
  EXPECT_EQ(z_bbuild(path("old.idx").c_str(), host, 1, count_calls), 77);
  EXPECT_EQ(g_calls.nodes, 4);
  EXPECT_FALSE(block_open(host));
}

}  // namespace
}  // namespace tvx::test
