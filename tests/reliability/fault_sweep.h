// fault_sweep.h - runs a workload once per storage call with a fault at
// that call, or once per write with the power going off there, and checks
// every run.
//
// A sweep first runs the workload without faults and records its storage
// calls.  Then, for every call N (every `stride`th), it copies the base
// file, runs the workload with a fault at N, gives up the block without
// writing when its close failed (imgclose), lifts the fault and checks the
// file (check_file in session.h).  Fault kinds: one failed call (transient
// EIO), every call failing from N on (persistent EIO), a short count at a
// read or write, and a full disk from a write on.
//
// The power-loss sweep stops the workload at its Nth write: nothing from
// there on reaches the disk; of the writes not flushed before, each is
// dropped, kept or torn (seeded), or, for a killed process, all are kept.
//
// Without the marker (policies 0-3) the reopen is the documented one for
// such a file: the consistency check, and the repair where it finds
// anything (repair_unmarked, support/recovery.h); what the file must hold
// after it is what was acknowledged for good (session.h says what that is
// per policy).
//
// What a run must show:
//   * every call returned (a crash or hang ends the test program);
//   * no call returned 0 while one of its writes or flushes failed;
//   * no read delivered other data than the model holds;
//   * the reopened file passes the tree verifier and holds every
//     acknowledged entry with its data, or (where `refusal_allowed`) the
//     reopen refuses it (-30, -40 ...) - never a clean open with damage.
#ifndef TVX_TESTS_RELIABILITY_FAULT_SWEEP_H
#define TVX_TESTS_RELIABILITY_FAULT_SWEEP_H

#include <map>
#include <string>
#include <vector>

#include "reliability/session.h"
#include "reliability/workload.h"

namespace tvx::test::rel {

struct SweepOptions {
  bool transient = true;   // one failed call (EIO)
  bool persistent = true;  // EIO from the call on
  bool short_count = true; // a short read or write
  bool disk_full = true;   // writes that grow the file fail from the call on
  int stride = 1;          // every stride-th call
  bool refusal_allowed = false;
  bool clear_marker = true;  // CheckRules::clear_marker
};

struct PowerOptions {
  int seeds = 1;       // crash(seed) runs per write
  bool kill = false;   // a killed process: every write reached the OS
  int stride = 1;
  bool refusal_allowed = false;
};

// One category of violation over a sweep.
struct Tally {
  int runs = 0;
  std::string first;  // the first run that showed it: where, and what
};

struct SweepReport {
  std::string workload;
  RunConfig config;
  std::string variant;  // "faults", "power", "kill"
  int calls = 0;        // storage calls of the run without faults
  int writes = 0;       // writes among them
  int runs = 0;
  int injected = 0;     // storage calls a fault changed, over all runs
  int refused = 0;      // reopens that refused the file
  int marker_cleared = 0;
  int untidy = 0;       // files with leaked nodes only
  int check_found = 0;     // policies 0-3: reopens whose check found damage
  int repaired_whole = 0;  // ... and that the repair gave back whole
  int dropped = 0, kept = 0, torn = 0;  // power runs: fates of unflushed writes
  std::map<std::string, Tally> violations;
  // Policies 0-3: entries lost, changed or made up in runs that wrote a
  // node in part ("torn-lost-entry" ...; "torn-unseen-..." where the check
  // found nothing, the torn part reading as whole entries): the torn
  // node's own loss, which no repair can undo.
  std::map<std::string, Tally> torn_losses;
  std::vector<std::string> unfaulted;  // what the run without faults showed

  bool ok() const { return violations.empty() && unfaulted.empty(); }
  int violation_runs(const std::string& category) const;
  // One line per category, for test messages and the findings table.
  std::string summary() const;
};

// What the check after a fault allows: a refusal under policy 0 (nothing
// is durable before the close).  Under policy 4 without a backup image the
// recovery's clrwrit takes the torn last write access as it stands, and
// the check and repair that follow must give back what was acknowledged.
SweepOptions fault_options(const Workload& w, const RunConfig& config);
SweepReport sweep_faults(const Workload& w, RunConfig config, const SweepOptions& options);
// One run of a sweep again, with every call of the session traced to
// stdout: the fault at call n, or (n <= 0) no fault.  With TVX_REL_IO set
// in the environment every storage call is printed too (FaultEnv's call
// log).
SweepReport replay_fault(const Workload& w, RunConfig config, int n, FaultKind kind, bool persistent);
SweepReport sweep_power(const Workload& w, RunConfig config, const PowerOptions& options);

// TVX_SOAK set in the environment: the sweeps take every call and more
// seeds (make soak); otherwise their stride is `fast`.
bool soak_mode();
int stride_for(int fast);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_FAULT_SWEEP_H
