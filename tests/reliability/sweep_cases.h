// sweep_cases.h - the workloads and configurations the sweep tests cover,
// and the sweeps' results kept for every test that asks about them.
//
// Every workload runs exclusive under each write policy (with a cache of 3
// slots under the lazy policies, so that dirty nodes are evicted, and the
// default cache under 2 and 3, which write at once) and shared under
// policies 0, 1 and 4 (a shared file turns 2 and 3 into 1).  Under
// TVX_SOAK (make soak) every policy runs with both cache sizes in both modes.
#ifndef TVX_TESTS_RELIABILITY_SWEEP_CASES_H
#define TVX_TESTS_RELIABILITY_SWEEP_CASES_H

#include <ostream>
#include <string>
#include <vector>

#include "reliability/fault_sweep.h"

namespace tvx::test::rel {

struct SweepCase {
  std::string workload;
  RunConfig config;
};

std::vector<SweepCase> sweep_cases();
// "fill_exclusive_policy0_3buf"
std::string case_name(const SweepCase& c);
// For test messages (GoogleTest would print the bytes).
void PrintTo(const SweepCase& c, std::ostream* os);

// The sweep of a case, run once per test program and kept.
const SweepReport& fault_report(const SweepCase& c);
const SweepReport& power_report(const SweepCase& c, bool kill);

// Runs of `r` that showed any of `categories`; their first examples in *why.
int runs_with(const SweepReport& r, const std::vector<std::string>& categories, std::string* why);

// A property every run of a sweep must show, by its name, and the
// categories of violation that break it.
struct SweepProperty {
  const char* name;
  std::vector<std::string> categories;
};

// Files reopened through the check and its repair (without the marker,
// policies 0-3, and under policy 4 without a backup image, after clrwrit):
// the categories that break "what was acknowledged for good is there" (a
// node written in part is counted apart, fault_sweep.h), and the fault not
// handled yet for a case (pending.h), or null.
const std::vector<std::string>& repaired_file_categories();
const char* unmarked_pending_fault(const SweepCase& c);

// The weaker rule that holds for every file the check judges, repaired
// whole or not: a file the check calls sound holds every entry
// acknowledged for good and nothing unknown, and the verifier finds no
// damage in it.  Where something was lost, the check said so.
const SweepProperty& checked_sound_property();

// Checks every property against one report (a sweep costs seconds to
// minutes, so it runs once and all its properties are read from it): a
// property that fails is reported under its own name.
void expect_properties(const SweepReport& r, const std::vector<SweepProperty>& properties);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_SWEEP_CASES_H
