// record_process_test.cc - data records between processes (the helper
// program's jobs in record_child.cc): a record locked by one process is
// refused to the other's changes until the lock is cleared or its holder
// killed, and read-modify-write updates of four processes under msetrec
// lose nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datafile/counter_records.h"
#include "indexfile/file_fixture.h"
#include "multiuser/lock_fixture.h"

namespace tvx::test {
namespace {

class RecordProcessTest : public FileTest {
 protected:
  void SetUp() override {
    std::memset(&cb_, 0, sizeof cb_);
    name_ = path("counters.wdb");
    ASSERT_EQ(dbcreate(&cb_, name_.c_str(), recbuf_, sizeof recbuf_, 'E', TVX_ORDER_HOST, CounterRecord::keys()), 0);
    ASSERT_EQ(dmclose(&cb_), 0);
    ASSERT_EQ(dbopen(&cb_, name_.c_str(), recbuf_, sizeof recbuf_, 'S', TVX_ACCESS_READWRITE,
                     CounterRecord::keys()),
              0);
  }
  void TearDown() override {
    if (cb_.openstate == 'O') dmclose(&cb_);
    FileTest::TearDown();
  }
  int add(const std::string& name, int32_t count) {
    rec_.set(name, count);
    return dadd(&cb_, rec_.list);
  }
  // The count of the record of that name, -1 when there is none.
  int32_t count_of(const std::string& name) {
    rec_.count = -1;
    if (rec_.find(&cb_, name) != 0) return -1;
    return cidread(&cb_, rec_.list) == 0 ? rec_.count : -1;
  }
  // The record count (dgetcnt), -1 when it cannot be read.
  int64_t record_count() { return dgetcnt(&cb_) == 0 ? static_cast<int64_t>(cb_.rcval) : -1; }
  std::vector<std::string> script(std::initializer_list<std::string> ops) {
    std::vector<std::string> args = {"rec_script", name_};
    args.insert(args.end(), ops);
    return args;
  }

  ControlBlock cb_;
  uint8_t recbuf_[CounterRecord::kRecBuf];
  CounterRecord rec_;
  std::string name_;
};

// This process locks "smith"; the other is refused every change of it and
// finds it unchanged, keys and all, then locks, updates and deletes it
// once the lock is cleared.
TEST_F(RecordProcessTest, ALockedRecordIsRefusedToAnotherProcess) {
  ASSERT_EQ(add("smith", 10), 0);
  ASSERT_EQ(add("jones", 20), 0);
  ASSERT_EQ(rec_.find(&cb_, "smith"), 0);
  ASSERT_EQ(msetrec(&cb_), 0);
  const std::string refused = dir_.file("refused"), go = dir_.file("go");
  ChildProcess child(script({"find:smith:0", "tstrec:-104", "setrec:-104", "update:smith:99:-107", "delete:-107",
                             "nolockchk:1", "delete:-104", "nolockchk:0", "find:smith:0", "read:10:0",
                             "find:jones:0", "setrec:0", "update:jones:21:0", "clrrec:0", "touch:" + refused,
                             "wait:" + go, "find:smith:0", "tstrec:-106", "setrec:0", "tstrec:-105",
                             "update:smith:11:0", "read:11:0", "delete:0", "find:smith:-1"}));
  ASSERT_TRUE(wait_for_file(refused));
  EXPECT_EQ(mtstrec(&cb_), TVX_E_HELDBYME);
  EXPECT_EQ(count_of("smith"), 10);
  EXPECT_EQ(count_of("jones"), 21);
  EXPECT_EQ(record_count(), 2);
  ASSERT_EQ(rec_.find(&cb_, "smith"), 0);
  ASSERT_EQ(mclrrec(&cb_), 0);
  ASSERT_TRUE(touch(go));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(count_of("smith"), -1);
  EXPECT_EQ(record_count(), 1);
  EXPECT_TRUE(lock_entries(&cb_).empty());
}

// The other process locks "smith" and is killed (SIGKILL; under Wine
// TerminateProcess) while it holds the lock: this process is refused
// until then, and afterwards takes the lock over and changes the record.
TEST_F(RecordProcessTest, AKilledHoldersRecordLockIsTakenOver) {
  ASSERT_EQ(add("smith", 10), 0);
  const std::string held = dir_.file("held");
  {
    ChildProcess child(script({"find:smith:0", "setrec:0", "touch:" + held, "hang"}));
    ASSERT_TRUE(wait_for_file(held));
    ASSERT_EQ(rec_.find(&cb_, "smith"), 0);
    EXPECT_EQ(mtstrec(&cb_), TVX_E_HELD);
    EXPECT_EQ(msetrec(&cb_), TVX_E_HELD);
    rec_.set("smith", 99);
    EXPECT_EQ(dupdate(&cb_, rec_.list), TVX_E_NOTLOCKED);
    cb_.nolockchk = 1;
    EXPECT_EQ(ddelete(&cb_, rec_.list), TVX_E_HELD);
    cb_.nolockchk = 0;
    EXPECT_EQ(count_of("smith"), 10);
  }  // killed
  ASSERT_EQ(rec_.find(&cb_, "smith"), 0);
  EXPECT_EQ(msetrec(&cb_), 0);
  rec_.set("smith", 11);
  EXPECT_EQ(dupdate(&cb_, rec_.list), 0);
  EXPECT_EQ(count_of("smith"), 11);
  ASSERT_EQ(ddelete(&cb_, rec_.list), 0);
  EXPECT_EQ(count_of("smith"), -1);
  EXPECT_EQ(record_count(), 0);
  EXPECT_TRUE(lock_entries(&cb_).empty());
}

// Four processes update counters kept in records, each update a cidfind,
// msetrec, cidread, dupdate and mclrrec: every update is counted.
TEST_F(RecordProcessTest, UpdatesUnderRecordLocksAreNotLost) {
  constexpr int kProcesses = 4, kCounters = 5;
#if defined(_WIN32)
  const int updates = 100;
#else
  const int updates = 300;
#endif
  for (int i = 0; i < kCounters; i++) ASSERT_EQ(add(counter_name(i), 0), 0);
  ASSERT_EQ(dmclose(&cb_), 0);
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; p++)
    children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        "rec_stress", name_, std::to_string(updates), std::to_string(kCounters), std::to_string(p + 1)}));
  for (auto& c : children) EXPECT_EQ(c->wait(10 * 60 * 1000), 0);
  ASSERT_EQ(dbopen(&cb_, name_.c_str(), recbuf_, sizeof recbuf_, 'S', TVX_ACCESS_READWRITE,
                   CounterRecord::keys()),
            0);
  int32_t total = 0;
  for (int i = 0; i < kCounters; i++) total += count_of(counter_name(i));
  EXPECT_EQ(total, kProcesses * updates);
  EXPECT_TRUE(lock_entries(&cb_).empty());
}

}  // namespace
}  // namespace tvx::test
