// fault_injection_test.cc - every workload with a fault at every storage
// call (one EIO, EIO from there on, a short count, a full disk), in every
// write policy, exclusive and shared (sweep_cases.h).
//
// What must hold after each run (fault_sweep.h): every call returned; no
// call returned 0 while one of its writes or flushes failed; reads gave
// what the model holds; and once the fault is lifted the file reopens
// (after clrwrit where the marker says so) valid with every acknowledged
// entry, or - under policy 0 only - is refused.  Never a clean open with
// entries missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "reliability/pending.h"
#include "reliability/sweep_cases.h"

namespace tvx::test::rel {
namespace {

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  const SweepReport& report() { return fault_report(GetParam()); }
  const SweepCase& c() { return GetParam(); }
  void expect_none(const std::vector<std::string>& categories) {
    std::string why;
    EXPECT_EQ(runs_with(report(), categories, &why), 0) << why << report().summary();
  }
};

// Holds today: the sweep gets through every run (no crash, no lock wait
// without end), the run without faults is clean, and the engine reads a
// reopened file as the verifier does.
TEST_P(FaultSweep, EveryRunEndsAndTheRunWithoutFaultsIsClean) {
  const SweepReport& r = report();
  std::printf("%s", r.summary().c_str());
  EXPECT_GT(r.runs, 0);
  EXPECT_GT(r.injected, 0);
  EXPECT_TRUE(r.unfaulted.empty()) << r.summary();
  expect_none({"hang", "engine-disagrees", "base-file-damaged"});
}

// The pending lists name the faults each property still shows today, by
// workload and configuration; the text each gives says what goes wrong.
bool lazy_exclusive(const SweepCase& c) {
  const int p = c.config.policy;
  return c.config.mode == 'E' && (p == TVX_POLICY_LAZY || p == TVX_POLICY_HEADER || p == TVX_POLICY_MARKER);
}

const char* success_for_failed_write(const SweepCase& c) {
  if (c.workload == "fragments")
    return "a failed growth of the file at a branch-level split is ignored; the -8 it leaves in oserr ends the "
           "fragment loop, and cdupadd returns 0 with the first fragments only";
  if (c.workload == "update" && lazy_exclusive(c))
    return "the step back to fragment 0 after storing several fragments ignores a failed read (a failed "
           "eviction under it): cchgcur returns 0";
  return nullptr;
}

TEST_P(FaultSweep, NoCallReturnsSuccessForAFailedWrite) {
  TVX_SKIP_PENDING(success_for_failed_write(c()));
  expect_none({"ok-after-failed-write"});
}

TEST_P(FaultSweep, FailedFlushesAreReported) {
  TVX_SKIP_PENDING("the quiet flush (end of open, end of a write bracket, write-back, marker) ignores a failed flush");
  expect_none({"ok-after-failed-flush"});
}

const char* wrong_codes(const SweepCase& c) {
  const int p = c.config.policy;
  const bool clean = c.config.mode == 'E' && ((c.workload == "delete" && p <= TVX_POLICY_ALL) ||
                                             (c.workload == "update" && p <= TVX_POLICY_HEADER));
  if (clean) return nullptr;
  return "a failed seek before a node or header write comes back as -1, which an insert reports as 'the entry "
         "exists' and a delete as 'no such entry'";
}

TEST_P(FaultSweep, FailuresGiveTheirOwnCodes) {
  TVX_SKIP_PENDING(wrong_codes(c()));
  expect_none({"wrong-code"});
}

const char* open_left_open(const SweepCase& c) {
  if (c.config.mode == 'S' && c.workload != "create")
    return "bopen that fails when its write bracket ends (a failed unlock or write-back) returns the code but "
           "leaves the block open, holding its handle and opener slot";
  return nullptr;
}

TEST_P(FaultSweep, AFailedOpenOrCreateLeavesNothingOpenOrBehind) {
  TVX_SKIP_PENDING(open_left_open(c()));
  expect_none({"failed-open-left-open", "failed-create-left-file"});
}

const char* wrong_reads(const SweepCase& c) {
  if (c.workload == "delete" && c.config.mode == 'S' && c.config.policy == TVX_POLICY_MARKER)
    return "after a short write in the write-back of a delete, a find on the same block misses an entry: the "
           "block goes on reading the half-written tree";
  return nullptr;
}

TEST_P(FaultSweep, ReadsDuringFaultsGiveTheModelsEntries) {
  TVX_SKIP_PENDING(wrong_reads(c()));
  expect_none({"wrong-read"});
}

TEST_P(FaultSweep, AcknowledgedEntriesSurviveOrTheFileIsRefused) {
  TVX_SKIP_PENDING(
      "a failed write leaves a half-done split, new root, free or header in memory; later calls build on it and "
      "the close writes it: the file reopens clean with entries missing");
  expect_none({"lost-entry", "wrong-entry", "unknown-entry", "damage-opened-clean", "refused"});
}

// TVX_REL_RUN="update E 0 3 69 eio" replays one run of a sweep with every
// call traced (workload, mode, policy, cache slots, call number, fault
// kind: eio, eio+ (from there on), short, full).
TEST(FaultReplay, OneRunTraced) {
  const char* wanted = std::getenv("TVX_REL_RUN");
  if (!wanted) GTEST_SKIP() << "set TVX_REL_RUN to replay one run";
  char name[32] = {}, mode = 'E', kind[16] = {};
  int policy = 0, buffers = 100, n = 0;
  ASSERT_EQ(std::sscanf(wanted, "%31s %c %d %d %d %15s", name, &mode, &policy, &buffers, &n, kind), 6) << wanted;
  const Workload* w = find_workload(name);
  ASSERT_NE(w, nullptr) << name;
  const std::string k = kind;
  const FaultKind fk = k == "short" ? FaultKind::kShort : k == "full" ? FaultKind::kDiskFull : FaultKind::kError;
  const SweepReport r = replay_fault(*w, RunConfig{mode, policy, buffers, w->rebal}, n, fk, k == "eio+" || k == "full");
  std::printf("%s", r.summary().c_str());
}

INSTANTIATE_TEST_SUITE_P(Workloads, FaultSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace tvx::test::rel
