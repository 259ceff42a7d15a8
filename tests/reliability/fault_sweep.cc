// fault_sweep.cc - the fault and power-loss sweeps (see fault_sweep.h).
#include "reliability/fault_sweep.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "support/process.h"

namespace tvx::test::rel {
namespace {

constexpr int kLockWaitLimitMs = 2000;

// The base files of the workloads, made once per test program.
struct Base {
  std::string path;
  std::map<EntryId, Possible> model;
};

TempDir& scratch() {
  static TempDir dir;
  return dir;
}

const Base& base_of(const Workload& w) {
  static std::map<std::string, Base> bases;
  auto it = bases.find(w.name);
  if (it != bases.end()) return it->second;
  Base b;
  if (!w.prepare) return bases.emplace(w.name, std::move(b)).first->second;  // the run makes its file
  b.path = scratch().file(std::string(w.name) + ".base.idx");
  std::filesystem::remove(b.path);
  {
    Session s(b.path, RunConfig{'E', TVX_POLICY_ALL, 100, false}, nullptr);
    w.prepare(s);
    s.abandon();
  }
  Session reader(b.path, RunConfig{}, nullptr);
  reader.load_model_from_file();
  b.model = reader.model();
  return bases.emplace(w.name, std::move(b)).first->second;
}

// How the sweeps judge a reopened file of `config`: without the marker
// (policies 0-3) through the check and its repair.
CheckRules rules_for(const RunConfig& config, bool refusal_allowed, bool clear_marker) {
  CheckRules rules{config.rebal, refusal_allowed, clear_marker};
  rules.check_unmarked = config.policy != TVX_POLICY_MARKER;
  rules.check_cleared = config.policy == TVX_POLICY_MARKER;
  return rules;
}

// Runs the workload once on a fresh copy of its base; `arm` sets the fault
// up, `after` (power runs) acts once the block is given up.
struct RunOutcome {
  std::vector<Violation> violations;
  Findings findings;
  int injected = 0;
  FaultEnv::CrashFates fates;
  bool tore = false;  // a write of the run reached the file in part (short, or torn by the power loss)
};

RunOutcome run_once(const Workload& w, const RunConfig& config, const CheckRules& rules,
                    const std::function<void(FaultEnv&)>& arm, const std::function<void(FaultEnv&)>& after,
                    std::vector<EnvOp>* trace = nullptr) {
  const Base& base = base_of(w);
  const std::string path = scratch().file(std::string(w.name) + ".run.idx");
  std::filesystem::remove(path);
  std::filesystem::remove(image_path(path));
  std::filesystem::remove(mirror_path(path));
  if (!base.path.empty()) copy_file_bytes(base.path, path);
  RunOutcome out;
  std::map<EntryId, Possible> model;
  {
    FaultEnv env;
    env.pass_flushes(false);
    env.set_lock_wait_limit(kLockWaitLimitMs);
    env.set_trace(trace);
    ScopedEnv use(&env);
    Session s(path, config, &env);
    s.set_model(base.model);
    arm(env);
    w.run(s);
    env.clear_faults();
    s.abandon();
    env.set_trace(nullptr);
    if (after) after(env);
    env.release_all();
    out.injected = env.injected_total();
    out.fates = env.last_crash();
    out.tore = out.fates.torn > 0;
    out.violations = s.violations();
    if (env.lock_waits_cut()) out.violations.push_back({"hang", "a lock wait did not end"});
    model = s.model();
  }
  out.findings = check_file(path, model, rules, w.image ? image_path(path) : std::string());
  return out;
}

void tally(SweepReport* r, const RunOutcome& o, const std::string& where) {
  ++r->runs;
  r->injected += o.injected;
  r->refused += o.findings.refused;
  r->marker_cleared += o.findings.marker_cleared;
  r->untidy += o.findings.untidy && !o.findings.refused;
  if (o.findings.check_finding != 0) {
    ++r->check_found;
    r->repaired_whole += o.findings.violations.empty();
  }
  r->dropped += o.fates.dropped;
  r->kept += o.fates.kept;
  r->torn += o.fates.torn;
  std::set<std::string> seen;
  auto note = [&](const Violation& v) {
    if (!seen.insert(v.category).second) return;
    Tally& t = v.category.rfind("torn-", 0) == 0 ? r->torn_losses[v.category] : r->violations[v.category];
    if (t.runs++ == 0) t.first = where + ": " + v.detail;
  };
  // A node written in part holds neither its old entries nor its new ones
  // whole, and without the marker no other copy of them exists: what the
  // repair cannot give back is the fault's own loss, counted apart.  The
  // check finds such a node by its form; one whose torn part still reads
  // as whole entries (a key cut short by a zero byte of the old content)
  // it cannot tell from a sound node.
  const std::string torn = o.findings.check_finding != 0 ? "torn-" : "torn-unseen-";
  // Whatever the repair could give back, a reopened file the check called
  // sound must hold what was acknowledged for good: damage it did not see
  // is counted again as "...-unseen".  A node the power loss tore is the
  // exception counted above ("torn-unseen-..."): its sectors from before
  // and after the write can make whole entries, which nothing in the file
  // tells from written ones.
  const bool checked_sound = o.findings.checked && o.findings.check_finding == 0 && !o.tore;
  for (const Violation& v : o.violations) note(v);
  for (const Violation& v : o.findings.violations) {
    const bool entry = v.category == "lost-entry" || v.category == "wrong-entry" || v.category == "unknown-entry";
    note(o.tore && entry ? Violation{torn + v.category, v.detail} : v);
    if (checked_sound && (entry || v.category == "damage-opened-clean"))
      note(Violation{(entry ? v.category : std::string("damage")) + "-unseen", v.detail});
  }
}

SweepReport start_report(const Workload& w, RunConfig* config, const char* variant) {
  config->rebal = w.rebal;
  SweepReport r;
  r.workload = w.name;
  r.config = *config;
  r.variant = variant;
  return r;
}

// The dry run: the storage calls of the workload, and what it shows
// without any fault (which must be nothing).
std::vector<EnvOp> dry_run(const Workload& w, const RunConfig& config, SweepReport* r) {
  std::vector<EnvOp> trace;
  const RunOutcome o = run_once(w, config, rules_for(config, false, true), [](FaultEnv&) {}, nullptr, &trace);
  r->calls = static_cast<int>(trace.size());
  for (EnvOp op : trace) r->writes += op == EnvOp::kWrite;
  for (const Violation& v : o.violations) r->unfaulted.push_back(v.category + ": " + v.detail);
  for (const Violation& v : o.findings.violations) r->unfaulted.push_back(v.category + ": " + v.detail);
  if (o.findings.check_finding != 0)
    r->unfaulted.push_back("check-finding: z_bcheck found " + std::to_string(o.findings.check_finding));
  return trace;
}

// Cache slots as the config asks, the default again afterwards.
class CacheSize {
 public:
  explicit CacheSize(int n) { cibufnum(n); }
  ~CacheSize() { cibufnum(100); }
};

}  // namespace

int SweepReport::violation_runs(const std::string& category) const {
  auto it = violations.find(category);
  return it == violations.end() ? 0 : it->second.runs;
}

std::string SweepReport::summary() const {
  char head[256];
  std::snprintf(head, sizeof head,
                "%s %s %s: %d calls (%d writes), %d runs, %d faults injected, %d refused, %d marker cleared, "
                "%d untidy",
                workload.c_str(), variant.c_str(), config.name().c_str(), calls, writes, runs, injected, refused,
                marker_cleared, untidy);
  std::string s = head;
  if (config.policy != TVX_POLICY_MARKER || check_found > 0) {
    std::snprintf(head, sizeof head, "; the check found damage in %d, repaired whole %d", check_found, repaired_whole);
    s += head;
  }
  if (variant != "faults" && variant != "kill") {
    std::snprintf(head, sizeof head, "; unflushed writes dropped %d, kept %d, torn %d", dropped, kept, torn);
    s += head;
  }
  s += "\n";
  for (const std::string& u : unfaulted) s += "  without a fault: " + u + "\n";
  for (const auto& [category, t] : violations)
    s += "  " + category + ": " + std::to_string(t.runs) + " runs; first: " + t.first + "\n";
  for (const auto& [category, t] : torn_losses)
    s += "  (a node written in part) " + category + ": " + std::to_string(t.runs) + " runs; first: " + t.first + "\n";
  return s;
}

bool soak_mode() {
  const char* v = std::getenv("TVX_SOAK");
  return v && *v && *v != '0';
}

int stride_for(int fast) { return soak_mode() ? 1 : fast; }

SweepOptions fault_options(const Workload&, const RunConfig& config) {
  SweepOptions o;
  o.refusal_allowed = config.policy == TVX_POLICY_LAZY;
  return o;
}

SweepReport sweep_faults(const Workload& w, RunConfig config, const SweepOptions& options) {
  SweepReport r = start_report(w, &config, "faults");
  CacheSize cache(config.buffers);
  const std::vector<EnvOp> trace = dry_run(w, config, &r);
  struct Plan {
    FaultKind kind;
    bool persistent;
    bool wanted;
  };
  const Plan plans[] = {{FaultKind::kError, false, options.transient},
                        {FaultKind::kError, true, options.persistent},
                        {FaultKind::kShort, false, options.short_count},
                        {FaultKind::kDiskFull, true, options.disk_full}};
  const int stride = std::max(1, options.stride);
  for (int n = 1; n <= static_cast<int>(trace.size()); n += stride) {
    const EnvOp op = trace[n - 1];
    for (const Plan& p : plans) {
      if (!p.wanted) continue;
      if (p.kind == FaultKind::kShort && op != EnvOp::kRead && op != EnvOp::kWrite) continue;
      if (p.kind == FaultKind::kDiskFull && op != EnvOp::kWrite) continue;
      RunOutcome o = run_once(w, config, rules_for(config, options.refusal_allowed, options.clear_marker),
                              [&](FaultEnv& env) { env.fail_call(n, p.kind, p.persistent); }, nullptr);
      // A short count at a write tears nothing: the library writes the rest.
      char where[96];
      std::snprintf(where, sizeof where, "call %d (%s), %s%s", n, op_name(op), kind_name(p.kind),
                    p.persistent ? " from there on" : " once");
      tally(&r, o, where);
    }
  }
  return r;
}

SweepReport replay_fault(const Workload& w, RunConfig config, int n, FaultKind kind, bool persistent) {
  SweepReport r = start_report(w, &config, "faults");
  CacheSize cache(config.buffers);
  base_of(w);  // made untraced
  Session::set_tracing(true);
  std::vector<EnvOp> trace;
  const SweepOptions options = fault_options(w, config);
  RunOutcome o = run_once(w, config, rules_for(config, options.refusal_allowed, options.clear_marker),
                                [&](FaultEnv& env) {
                                  env.set_call_log(std::getenv("TVX_REL_IO") != nullptr);
                                  if (n > 0) env.fail_call(n, kind, persistent);
                                },
                                nullptr, &trace);
  Session::set_tracing(false);
  std::printf("  storage calls around call %d:", n);
  for (int i = std::max(1, n - 8); i <= std::min<int>(static_cast<int>(trace.size()), n + 8); ++i)
    std::printf(" %d:%s%s", i, op_name(trace[i - 1]), i == n ? "(fault)" : "");
  std::printf("\n");
  if (o.findings.check_finding != 0)
    std::printf("  the check found %d; %s\n", o.findings.check_finding,
                o.findings.rebuilt ? "the file was rebuilt" : "not rebuilt");
  tally(&r, o, "replay");
  for (const Violation& v : o.violations) std::printf("  %s: %s\n", v.category.c_str(), v.detail.c_str());
  for (const Violation& v : o.findings.violations) std::printf("  %s: %s\n", v.category.c_str(), v.detail.c_str());
  return r;
}

SweepReport sweep_power(const Workload& w, RunConfig config, const PowerOptions& options) {
  config.power_loss = !options.kill;
  SweepReport r = start_report(w, &config, options.kill ? "kill" : "power");
  CacheSize cache(config.buffers);
  dry_run(w, config, &r);
  const int stride = std::max(1, options.stride);
  const int seeds = options.kill ? 1 : std::max(1, soak_mode() ? options.seeds * 4 : options.seeds);
  for (int n = 1; n <= r.writes; n += stride) {
    for (int k = 0; k < seeds; ++k) {
      const uint32_t seed = static_cast<uint32_t>(n) * 7919u + static_cast<uint32_t>(k);
      const RunOutcome o = run_once(
          w, config, rules_for(config, options.refusal_allowed, false),
          [&](FaultEnv& env) {
            env.record_unflushed(!options.kill);
            env.power_off_at_write(n);
          },
          [&](FaultEnv& env) {
            if (!options.kill) env.crash(seed);
          });
      char where[96];
      if (options.kill)
        std::snprintf(where, sizeof where, "killed at write %d", n);
      else
        std::snprintf(where, sizeof where, "power off at write %d, seed %u", n, seed);
      tally(&r, o, where);
    }
  }
  return r;
}

}  // namespace tvx::test::rel
