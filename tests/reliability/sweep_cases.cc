// sweep_cases.cc - the cases of the sweep tests and their kept results.
#include "reliability/sweep_cases.h"

#include <gtest/gtest.h>

#include <map>

namespace tvx::test::rel {
namespace {

// Under Wine every storage call crosses into the Wine server, and a run
// costs five to ten times what it costs on Linux: the Windows leg takes
// every few calls (make soak takes them all).
#if defined(_WIN32)
constexpr int kFaultStride = 6;
constexpr int kPowerStride = 3;
#else
constexpr int kFaultStride = 1;
constexpr int kPowerStride = 1;
#endif

}  // namespace

std::vector<SweepCase> sweep_cases() {
  std::vector<RunConfig> configs;
  if (soak_mode()) {
    for (char mode : {'E', 'S'})
      for (int policy = 0; policy <= 4; ++policy)
        for (int buffers : {100, 3}) configs.push_back(RunConfig{mode, policy, buffers, false});
  } else {
    configs = {{'E', 0, 3, false},   {'E', 1, 3, false},   {'E', 2, 100, false}, {'E', 3, 100, false},
               {'E', 4, 3, false},   {'S', 0, 100, false}, {'S', 1, 100, false}, {'S', 4, 100, false}};
  }
  std::vector<SweepCase> out;
  for (const Workload* w : workloads())
    for (RunConfig c : configs) {
      if (w->marker_only && c.policy != TVX_POLICY_MARKER) continue;
      // Only the marker leads the recovery to the image: under the other
      // policies an image run repeats the plain ones (make soak has them).
      if (w->image && !soak_mode() && c.policy != TVX_POLICY_MARKER) continue;
      c.rebal = w->rebal;
      out.push_back(SweepCase{w->name, c});
    }
  return out;
}

std::string case_name(const SweepCase& c) {
  std::string n = c.workload + "_" + (c.config.mode == 'E' ? "exclusive" : "shared") + "_policy" +
                  std::to_string(c.config.policy) + "_" + std::to_string(c.config.buffers) + "buf";
  return n;
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << case_name(c); }

const SweepReport& fault_report(const SweepCase& c) {
  static std::map<std::string, SweepReport> kept;
  const std::string key = case_name(c);
  auto it = kept.find(key);
  if (it != kept.end()) return it->second;
  const Workload* w = find_workload(c.workload);
  SweepOptions o = fault_options(*w, c.config);
  o.stride = stride_for(kFaultStride * w->stride);
  return kept.emplace(key, sweep_faults(*w, c.config, o)).first->second;
}

const SweepReport& power_report(const SweepCase& c, bool kill) {
  static std::map<std::string, SweepReport> kept;
  const std::string key = case_name(c) + (kill ? "_kill" : "_power");
  auto it = kept.find(key);
  if (it != kept.end()) return it->second;
  const Workload* w = find_workload(c.workload);
  PowerOptions o;
  o.stride = stride_for(kPowerStride * w->stride);
  o.kill = kill;
  // What policy 3 writes at once counts as written for good, and so does
  // every access that ended under policy 4 (the recovery clears the marker
  // of the torn one, and the check and repair follow); policies 0-2 may
  // refuse the file instead.
  o.refusal_allowed = c.config.policy != TVX_POLICY_ALL && c.config.policy != TVX_POLICY_MARKER;
  return kept.emplace(key, sweep_power(*w, c.config, o)).first->second;
}

const std::vector<std::string>& repaired_file_categories() {
  static const std::vector<std::string> kCategories = {"lost-entry", "wrong-entry",          "unknown-entry",
                                                       "damage-opened-clean", "refused", "repair-failed"};
  return kCategories;
}

const SweepProperty& checked_sound_property() {
  static const SweepProperty kProperty = {
      "AFileTheCheckCallsSoundHoldsWhatWasAcknowledged",
      {"lost-entry-unseen", "wrong-entry-unseen", "unknown-entry-unseen", "damage-unseen"}};
  return kProperty;
}

const char* unmarked_pending_fault(const SweepCase& c) {
  // Under policy 4 a backup image undoes the torn access; without one the
  // recovery takes it as it stands, as a file without the marker.
  if (c.config.policy == TVX_POLICY_MARKER && find_workload(c.workload)->image) return nullptr;
  if (c.workload == "update" && c.config.mode == 'E')
    return "a replacement whose data spans several leaves takes the old fragments out before the new ones are "
           "all in: a fault or a stop between leaves a broken chain, which the repair takes out with the entry";
  return nullptr;
}

int runs_with(const SweepReport& r, const std::vector<std::string>& categories, std::string* why) {
  int n = 0;
  for (const std::string& c : categories) {
    auto it = r.violations.find(c);
    if (it == r.violations.end()) continue;
    n += it->second.runs;
    *why += c + " (" + std::to_string(it->second.runs) + " runs), first " + it->second.first + "\n";
  }
  return n;
}

void expect_properties(const SweepReport& r, const std::vector<SweepProperty>& properties) {
  for (const SweepProperty& p : properties) {
    SCOPED_TRACE(p.name);
    std::string why;
    EXPECT_EQ(runs_with(r, p.categories, &why), 0) << p.name << " does not hold:\n" << why << r.summary();
  }
}

}  // namespace tvx::test::rel
