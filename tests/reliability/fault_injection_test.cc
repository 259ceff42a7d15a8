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
  EXPECT_GE(r.injected, r.runs) << "every run had its fault";
  EXPECT_TRUE(r.unfaulted.empty()) << r.summary();
  expect_none({"hang", "engine-disagrees", "base-file-damaged"});
}

// The pending lists name the faults each property still shows today (see
// the findings of the reliability issue).
const char* success_for_failed_write(const SweepCase& c) {
  const int p = c.config.policy;
  if (c.workload == "update" && c.config.mode == 'E' && (p == 0 || p == 1 || p == 4))
    return "cchgcur returns 0 when the write of a replaced fragment failed";
  return nullptr;
}

TEST_P(FaultSweep, NoCallReturnsSuccessForAFailedWrite) {
  TVX_SKIP_PENDING(success_for_failed_write(c()));
  expect_none({"ok-after-failed-write"});
}

TEST_P(FaultSweep, FailedFlushesAreReported) {
  TVX_SKIP_PENDING("the quiet flush (open, end of a write bracket, write-back, marker) ignores a failed flush");
  expect_none({"ok-after-failed-flush"});
}

const char* wrong_reads(const SweepCase& c) {
  if (c.workload == "delete" && c.config.mode == 'S' && c.config.policy == TVX_POLICY_MARKER)
    return "a find after a short write of a leaf misses an entry";
  return nullptr;
}

TEST_P(FaultSweep, ReadsDuringFaultsGiveTheModelsEntries) {
  TVX_SKIP_PENDING(wrong_reads(c()));
  expect_none({"wrong-read"});
}

TEST_P(FaultSweep, AcknowledgedEntriesSurviveOrTheFileIsRefused) {
  TVX_SKIP_PENDING("failed writes leave half-done splits, deletes and headers that reopen clean");
  expect_none({"lost-entry", "wrong-entry", "unknown-entry", "damage-opened-clean", "refused"});
}

INSTANTIATE_TEST_SUITE_P(Workloads, FaultSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace tvx::test::rel
