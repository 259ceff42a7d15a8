// lock_process_test.cc - semaphores and record locks between processes
// (the helper program's jobs in lock_child.cc): the results across two
// processes, a killed owner's semaphores, two blocks of one process, steps
// of two lock holders, and read-modify-write updates of eight processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "indexfile/file_fixture.h"
#include "multiuser/lock_fixture.h"

namespace tvx::test {
namespace {

class LockProcessTest : public FileTest {
 protected:
  void SetUp() override {
    name_ = path("p.idx");
    Block cb;
    ASSERT_EQ(bcreate(cb, name_.c_str(), 'E', TVX_ORDER_HOST, nullptr), 0);
    for (int i = 0; i < 4; i++) {
      Key k("k" + std::to_string(i));
      ASSERT_EQ(cdupadd(cb, 1, k.p(), static_cast<uint32_t>(i), "d", 1), 0);
    }
  }
  int open(Block& cb) { return bopen(cb, name_.c_str(), 'S', TVX_ACCESS_READWRITE, nullptr); }
  std::vector<std::string> script(std::initializer_list<std::string> ops) {
    std::vector<std::string> args = {"lk_script", name_};
    args.insert(args.end(), ops);
    return args;
  }
  std::string name_;
};

// The results of the Part's table, each side in its own process.
TEST_F(LockProcessTest, SetTestAndClearAcrossProcesses) {
  Block a;
  ASSERT_EQ(open(a), 0);  // slot 0
  const Name x("x"), y("y");
  ASSERT_EQ(msetsema(a, x.p(), 1, a->userslot), 0);
  const std::string set = dir_.file("set"), go = dir_.file("go");
  ChildProcess child(script({"tst:x:1:-104", "set:x:1:-104", "clr:x:1:-104", "tst:x:2:-106", "set:y:1:0",
                             "set:y:1:-104", "tst:y:1:-105", "alive:0:1", "touch:" + set, "wait:" + go,
                             "tst:x:1:-106", "clr:y:1:0"}));
  ASSERT_TRUE(wait_for_file(set));
  EXPECT_EQ(mtstsema(a, y.p(), 1, a->userslot), TVX_E_HELD);
  EXPECT_EQ(msetsema(a, y.p(), 1, a->userslot), TVX_E_HELD);
  EXPECT_EQ(mclrsema(a, y.p(), 1, a->userslot), TVX_E_HELD);
  EXPECT_EQ(tvx_slotheld(a, 1), 1);
  EXPECT_EQ(mclrsema(a, x.p(), 1, a->userslot), 0);
  ASSERT_TRUE(touch(go));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(mtstsema(a, y.p(), 1, a->userslot), TVX_E_FREE);
  EXPECT_TRUE(lock_entries(a).empty());
}

// A process killed while it holds semaphores (SIGKILL; under Wine
// TerminateProcess) leaves them to be cleared by a test and taken over by
// a set; its slot tests free.
TEST_F(LockProcessTest, AKilledOwnersSemaphoresAreTakenOver) {
  Block a;
  ASSERT_EQ(open(a), 0);  // slot 0
  const Name x("x"), y("y");
  const std::string held = dir_.file("held");
  {
    ChildProcess child(script({"set:x:1:0", "set:y:1:0", "touch:" + held, "hang"}));
    ASSERT_TRUE(wait_for_file(held));
    EXPECT_EQ(mtstsema(a, x.p(), 1, a->userslot), TVX_E_HELD);
    EXPECT_EQ(tvx_slotheld(a, 1), 1);
  }  // killed
  EXPECT_EQ(tvx_slotheld(a, 1), 0);
  EXPECT_EQ(mtstsema(a, x.p(), 1, a->userslot), TVX_E_FREE);
  EXPECT_EQ(msetsema(a, y.p(), 1, a->userslot), 0);
  EXPECT_EQ(lock_entries(a), (std::vector<LockEntry>{{"y", 1, {0, 0}}}));
  // The record lock of a killed process goes the same way.
  const std::string locked = dir_.file("locked");
  {
    ChildProcess child(script({"find:k1:1:0", "lock:0", "touch:" + locked, "hang"}));
    ASSERT_TRUE(wait_for_file(locked));
    ASSERT_EQ(cfind(a, 1, Key("k1").p(), 1, nullptr, 0), 0);
    EXPECT_EQ(mtstlock(a, 1), TVX_E_HELD);
  }
  EXPECT_EQ(msetlock(a, 1), 0);
  EXPECT_EQ(mtstlock(a, 1), TVX_E_HELDBYME);
}

// Two blocks of one process are two openers: each sees the other's
// semaphore as another live opener's, and a block that set a semaphore
// twice (0, then -104) still tests as alive to a third process.
TEST_F(LockProcessTest, TwoBlocksOfOneProcessAreTwoOpeners) {
  const std::string ready = dir_.file("ready"), go = dir_.file("go");
  ChildProcess child(script({"set:x:1:0", "set:x:1:-104", "alive:0:1", "open:2:rw", "use:2", "tst:x:1:-104",
                             "set:x:1:-104", "clr:x:1:-104", "set:z:1:0", "use:1", "tst:z:1:-104",
                             "touch:" + ready, "wait:" + go}));
  ASSERT_TRUE(wait_for_file(ready));
  Block third;
  ASSERT_EQ(open(third), 0);
  EXPECT_EQ(+third->userslot, 2);
  EXPECT_EQ(tvx_slotheld(third, 0), 1);
  EXPECT_EQ(tvx_slotheld(third, 1), 1);
  EXPECT_EQ(mtstsema(third, Name("x").p(), 1, third->userslot), TVX_E_HELD);
  EXPECT_EQ(msetsema(third, Name("z").p(), 1, third->userslot), TVX_E_HELD);
  ASSERT_TRUE(touch(go));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(mtstsema(third, Name("x").p(), 1, third->userslot), TVX_E_FREE);
}

// Record locks across processes: lock, change, delete the current entry,
// lock the next; the other process finds the new lock held and nothing
// left of the deleted entry's.
TEST_F(LockProcessTest, RecordLocksAcrossProcesses) {
  Block a;
  ASSERT_EQ(open(a), 0);
  ASSERT_EQ(cfind(a, 1, Key("k1").p(), 1, nullptr, 0), 0);
  ASSERT_EQ(msetlock(a, 1), 0);
  EXPECT_EQ(run_child(script({"find:k1:1:0", "tlock:-104", "lock:-104", "change:x:-107", "delcur:-107"})), 0);
  ASSERT_EQ(cchgcur(a, 1, "new", 3), 0);
  ASSERT_EQ(cdelcur(a, 1), 0);
  ASSERT_EQ(cnext(a, 1, nullptr, 0), 0);
  ASSERT_EQ(msetlock(a, 1), 0);
  EXPECT_EQ(run_child(script({"find:k2:2:0", "tlock:-104", "find:k1:1:2", "find:k3:3:0", "tlock:-106",
                              "lock:0", "change:y:0", "ulock:0"})),
            0);
  EXPECT_EQ(lock_entries(a).size(), 1u);
  ASSERT_EQ(mclose(a), 0);
  EXPECT_EQ(run_child(script({"find:k2:2:0", "tlock:-106"})), 0);
}

// Two processes that each hold a record lock step through the index,
// locking each entry they reach: each step gives up the lock it held
// before its read access, so neither waits for the other for ever.
TEST_F(LockProcessTest, TwoLockHoldersSteppingDoNotDeadlock) {
  const std::string one = dir_.file("one"), two = dir_.file("two");
  ChildProcess first(script({"find:k0:0:0", "lock:0", "touch:" + one, "wait:" + two, "steps:300"}));
  ChildProcess second(script({"find:k2:2:0", "lock:0", "touch:" + two, "wait:" + one, "steps:300"}));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  Block a;
  ASSERT_EQ(open(a), 0);
  EXPECT_TRUE(lock_entries(a).empty());
}

// Eight processes update counters kept in entry data, each update a read,
// a change and a write under the entry's lock: no update is lost, none
// fails.  TVX_SOAK=1 runs the long form.
class LockStressTest : public LockProcessTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LockStressTest, NoUpdateIsLost) {
  const bool records = std::string(GetParam()) == "rec";
  const bool soak = std::getenv("TVX_SOAK") != nullptr;
  constexpr int kProcesses = 8, kCounters = 6;
#if defined(_WIN32)
  const int updates = soak ? 2000 : 150;
#else
  const int updates = soak ? 2000 : 400;
#endif
  {
    Block cb;
    ASSERT_EQ(open(cb), 0);
    const uint32_t zero = 0;
    for (uint32_t i = 0; i < kCounters; i++) {
      if (records) {
        char empty[4] = {};
        ASSERT_EQ(cdupadd(cb, 49, empty, i, &zero, sizeof zero), 0);
      } else {
        Key k("c" + std::to_string(i));
        ASSERT_EQ(cdupadd(cb, 1, k.p(), i, &zero, sizeof zero), 0);
      }
    }
  }
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; p++)
    children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        "lk_stress", name_, GetParam(), std::to_string(updates), std::to_string(kCounters), std::to_string(p + 1)}));
  for (auto& c : children) EXPECT_EQ(c->wait(20 * 60 * 1000), 0);
  Block cb;
  ASSERT_EQ(open(cb), 0);
  uint32_t total = 0;
  for (uint32_t i = 0; i < kCounters; i++) {
    uint32_t value = 0;
    char empty[4] = {};
    Key k("c" + std::to_string(i));
    ASSERT_EQ(records ? cfind(cb, 49, empty, i, &value, sizeof value) : cfind(cb, 1, k.p(), i, &value, sizeof value), 0);
    total += value;
  }
  EXPECT_EQ(total, static_cast<uint32_t>(kProcesses * updates));
  EXPECT_TRUE(lock_entries(cb).empty());
}

INSTANTIATE_TEST_SUITE_P(Locks, LockStressTest, ::testing::Values("lock", "rec"),
                         [](const auto& info) { return std::string(info.param) == "rec" ? "msetrec" : "msetlock"; });

}  // namespace
}  // namespace tvx::test
