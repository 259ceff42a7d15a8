// power_loss_test.cc - every workload stopped at each of its writes: the
// power goes off (the unflushed writes are dropped, kept or torn, seeded)
// or the process is killed (every write reached the OS), in every write
// policy, exclusive and shared.
//
// What must hold: nothing acknowledged under write policy 3 is lost and
// the file reopens valid; under the other policies the file reopens valid
// with every entry made durable (by a flush, a close or a shared write
// bracket), or is refused - under policy 4 by its write-in-progress
// marker.  Never a clean open with entries missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reliability/pending.h"
#include "reliability/sweep_cases.h"

namespace tvx::test::rel {
namespace {

struct PowerCase {
  SweepCase sweep;
  bool kill;
};

std::vector<PowerCase> power_cases() {
  std::vector<PowerCase> out;
  for (const SweepCase& c : sweep_cases())
    for (bool kill : {false, true}) out.push_back(PowerCase{c, kill});
  return out;
}

void PrintTo(const PowerCase& c, std::ostream* os) { *os << case_name(c.sweep) << (c.kill ? " killed" : " power off"); }

class PowerLoss : public ::testing::TestWithParam<PowerCase> {
 protected:
  const SweepReport& report() { return power_report(GetParam().sweep, GetParam().kill); }
};

// Policy 4: its marker refuses every file a stop left half written, and
// the recovery undoes the torn access from the backup image, or clears the
// marker and runs the check and repair.  Without an image a power loss may
// have kept any of the torn access's unflushed writes and dropped the
// others; where a split's are among them the repair cannot give back the
// entries it moved, which a seeded loss meets in some runs of any workload
// that splits.  Under the other policies nothing
// tells the next opener: the header now follows the nodes it names, but a
// stop between the writes of one split (or a torn write of one node)
// leaves a tree no order of writes makes whole, and finding it takes the
// consistency check.
const char* torn_by_a_stop(const PowerCase& c) {
  const SweepCase& s = c.sweep;
  if (s.config.policy == TVX_POLICY_MARKER) {
    if (c.kill) return unmarked_pending_fault(s);
    if (!find_workload(s.workload)->image)
      return "without a backup image the recovery takes the torn access as it stands; the power loss kept some of "
             "its unflushed writes and dropped others (a split's node that gave entries away without the new node "
             "that took them), and the repair cannot give those entries back";
    return nullptr;
  }
  return "a stop between the writes of a split or a free, or a torn node, leaves a tree that opens clean; without "
         "the marker only the consistency check finds it";
}

const SweepProperty kEveryRunEnds = {"EveryRunEndsAndTheRunWithoutFaultsIsClean",
                                     {"hang", "engine-disagrees", "base-file-damaged"}};
const SweepProperty kWrittenEntriesSurvive = {
    "WrittenEntriesSurviveOrTheFileIsRefused",
    {"lost-entry", "wrong-entry", "unknown-entry", "damage-opened-clean", "refused", "repair-failed",
     "recovery-failed"}};

// Without the marker (policies 0-3) the reopen runs the check and, on a
// finding, the repair (repair_unmarked in support/recovery.h); the file
// must then hold what was acknowledged for good (session.h): for a killed
// process what the policy writes before a call returns, after a power
// loss what a flush or close made durable.
const char* unmarked_pending(const PowerCase& c) {
  if (!c.kill)
    return "without a flush between the writes of a split the disk may keep any of them and drop the others (the "
           "node that gave entries away without the new node that took them)";
  return unmarked_pending_fault(c.sweep);
}

const SweepProperty kUnmarkedRepaired = {"WrittenEntriesSurviveOrTheCheckFindsAndRepairs",
                                         repaired_file_categories()};

// One sweep per case; every property that holds for it is read from its
// report, each under its own name.  A pending one has a test of its own
// below, skipped until it holds.
TEST_P(PowerLoss, EveryPropertyHolds) {
  const SweepReport& r = report();
  std::printf("%s", r.summary().c_str());
  {
    SCOPED_TRACE(kEveryRunEnds.name);
    EXPECT_GT(r.runs, 0);
    EXPECT_LE(r.runs, r.writes * (GetParam().kill ? 1 : soak_mode() ? 4 : 1));
    EXPECT_TRUE(r.unfaulted.empty()) << r.summary();
  }
  std::vector<SweepProperty> holding = {kEveryRunEnds};
  if (!torn_by_a_stop(GetParam())) holding.push_back(kWrittenEntriesSurvive);
  holding.push_back(checked_sound_property());
  if (GetParam().sweep.config.policy != TVX_POLICY_MARKER && !unmarked_pending(GetParam()))
    holding.push_back(kUnmarkedRepaired);
  expect_properties(r, holding);
}

class PowerLossPending : public PowerLoss {};

TEST_P(PowerLossPending, WrittenEntriesSurviveOrTheFileIsRefused) {
  TVX_SKIP_PENDING(torn_by_a_stop(GetParam()));
  expect_properties(report(), {kWrittenEntriesSurvive});
}

class PowerLossUnmarked : public PowerLoss {};

// The cases where it does not hold yet; EveryPropertyHolds checks it for
// the others.
TEST_P(PowerLossUnmarked, WrittenEntriesSurviveOrTheCheckFindsAndRepairs) {
  TVX_SKIP_PENDING(unmarked_pending(GetParam()));
  expect_properties(report(), {kUnmarkedRepaired});
}

std::vector<PowerCase> unmarked_pending_power_cases() {
  std::vector<PowerCase> out;
  for (const PowerCase& c : power_cases())
    if (c.sweep.config.policy != TVX_POLICY_MARKER && unmarked_pending(c)) out.push_back(c);
  return out;
}

std::string power_case_name(const ::testing::TestParamInfo<PowerCase>& info) {
  return case_name(info.param.sweep) + (info.param.kill ? "_kill" : "_power");
}

std::vector<PowerCase> pending_power_cases() {
  std::vector<PowerCase> out;
  for (const PowerCase& c : power_cases())
    if (torn_by_a_stop(c)) out.push_back(c);
  return out;
}

class PowerLossTorn : public PowerLoss {};

// A node the power loss tore (some of its sectors new, the others old)
// can read as whole entries: a key cut at a sector boundary where the old
// sector held zeros, a fragment whose data is half old.  The check finds
// such a node only where the entries do not line up; nothing in a node
// tells its sectors' ages apart.
const char* torn_unseen_pending(const PowerCase& c) {
  if (c.kill || c.sweep.config.policy == TVX_POLICY_MARKER) return nullptr;
  return "a node torn by the power loss whose old and new sectors line up as whole entries checks sound: the "
         "node holds nothing that tells a sector's age";
}

TEST_P(PowerLossTorn, ANodeTornByThePowerLossIsFoundByTheCheck) {
  TVX_SKIP_PENDING(torn_unseen_pending(GetParam()));
  int unseen = 0;
  std::string why;
  for (const auto& [category, t] : report().torn_losses)
    if (category.rfind("torn-unseen-", 0) == 0) {
      unseen += t.runs;
      why += category + ": " + t.first + "\n";
    }
  EXPECT_EQ(unseen, 0) << why;
}

std::vector<PowerCase> torn_power_cases() {
  std::vector<PowerCase> out;
  for (const PowerCase& c : power_cases())
    if (torn_unseen_pending(c)) out.push_back(c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerLoss, ::testing::ValuesIn(power_cases()), power_case_name);
INSTANTIATE_TEST_SUITE_P(Workloads, PowerLossPending, ::testing::ValuesIn(pending_power_cases()), power_case_name);
INSTANTIATE_TEST_SUITE_P(Workloads, PowerLossUnmarked, ::testing::ValuesIn(unmarked_pending_power_cases()), power_case_name);
INSTANTIATE_TEST_SUITE_P(Workloads, PowerLossTorn, ::testing::ValuesIn(torn_power_cases()), power_case_name);

}  // namespace
}  // namespace tvx::test::rel
