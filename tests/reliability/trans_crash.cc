// trans_crash.cc - the transaction crash sweep (see trans_crash.h).
#include "reliability/trans_crash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "btree/tree_verifier.h"
#include "reliability/recovery.h"
#include "support/process.h"

namespace tvx::test::rel {
namespace {

constexpr int kLockIndex = 50;
constexpr int kLockWaitLimitMs = 2000;

using Content = std::map<EntryId, std::string>;

// One transaction's changes in the order made: data, or nullopt = removed.
using Changes = std::vector<std::pair<EntryId, State>>;

Content applied(Content c, const Changes& changes) {
  for (const auto& [id, s] : changes) {
    if (s) c[id] = *s;
    else c.erase(id);
  }
  return c;
}

// The file's bytes, read in one piece: the mirror is compared after every
// call of every run, and a byte-wise read costs more than the run itself
// under the sanitizers.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string out;
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size <= 0) return out;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(out.data(), size);
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

void copy_bytes(const std::string& from, const std::string& to) {
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << bytes_of(from);
}

// The entries of every index but the lock index, as stored; the verifier's
// findings that are not mere leaks in *damage.
Content stored_content(const std::string& path, std::vector<std::string>* damage, bool* untidy) {
  VerifyOptions opt;
  const VerifyResult v = verify_index_file(path, opt);
  for (const std::string& f : v.findings) {
    const bool leak = f.find("is neither in a tree nor on the free-node list") != std::string::npos ||
                      f.find("of the never-used reserve") != std::string::npos ||
                      f.find(", longer than nodesize") != std::string::npos;
    if (leak) *untidy = true;
    else damage->push_back(f);
  }
  Content c;
  for (const StoredRecord& r : v.records)
    if (r.ndx != kLockIndex) c[EntryId{r.ndx, r.key, r.rcval}] = r.data;
  return c;
}

// A fresh copy of a key for one call: the engine converts keys in place.
struct KeyBuf {
  explicit KeyBuf(const std::string& key) {
    std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes - 1));
  }
  uint8_t bytes[260] = {};
};

EntryId entry(int i) { return EntryId{1, long_key(i), static_cast<uint32_t>(i)}; }

struct Files {
  std::string main, mirror, image;
};

TempDir& scratch() {
  static TempDir dir;
  return dir;
}

// The base: 30 entries (keys 0, 2, .. 58) in a file of three levels, an
// empty image file and the mirror's copy.
const Files& base_files() {
  static Files f;
  if (!f.main.empty()) return f;
  f = Files{scratch().file("trans.base.idx"), scratch().file("trans.base.mirror.idx"),
            scratch().file("trans.base.img")};
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  std::filesystem::remove(f.main);
  if (bcreate(&cb, f.main.c_str(), 'E', TVX_ORDER_HOST, workload_keys()) == 0) {
    for (int i = 0; i < 60; i += 2) {
      KeyBuf k(long_key(i));
      const std::string d = data_of(static_cast<uint32_t>(i), 20);
      cdupadd(&cb, 1, k.bytes, static_cast<uint32_t>(i), d.data(), static_cast<int>(d.size()));
    }
    mclose(&cb);
  }
  copy_bytes(f.main, f.mirror);
  std::filesystem::remove(f.image);
  std::memset(&cb, 0, sizeof cb);
  if (ccreate(&cb, f.image.c_str()) == 0) mclose(&cb);
  return f;
}

// One run of the workload, up to the call the power went off under.
class Run {
 public:
  Run(const TransCrashCase& c, const Files& f, FaultEnv* env) : c_(c), f_(f), env_(env) {
    std::memset(&cb_, 0, sizeof cb_);
    std::memset(&mirror_, 0, sizeof mirror_);
    std::memset(&image_, 0, sizeof image_);
  }
  ~Run() {
    for (ControlBlock* b : {&cb_, &mirror_, &image_})
      for (int i = 0; i < 2 && b->openstate == 'O'; ++i) imgclose(b);
  }

  void go(const Content& base) {
    ended_ = {base};
    if (!setup()) return;
    // T1: adds that split leaves and the root.
    if (!begin()) return;
    for (int i = 1; i < 10; i += 2)
      if (!add(i, data_of(100 + static_cast<uint32_t>(i), 60))) return;
    if (!end()) return;
    // T2: deletes that free leaves, replaces of several fragments, part of
    // it in one write access.
    if (!begin()) return;
    for (int i = 30; i < 42; i += 2)
      if (!remove(i)) return;
    if (!step("strtwrit", [&] { return strtwrit(&cb_); }, {}, false)) return;
    if (!save(4, std::string(900, 'x'), false) || !add(31, "in-bracket", false) || !remove(0, false)) return;
    if (!step("endwrit", [&] { return endwrit(&cb_); }, {})) return;
    if (!end()) return;
    // T3: never ends.
    if (!begin()) return;
    for (int i = 17; i < 23; i += 2)
      if (!add(i, data_of(300 + static_cast<uint32_t>(i), 40))) return;
    if (!remove(2) || !save(6, std::string(700, 'y'))) return;
  }

  // The contents the file may show after recovery.
  std::vector<Content> allowed() const {
    std::vector<Content> out = {ended_.back()};
    if (in_doubt_) out.push_back(applied(ended_.back(), pending_));
    return out;
  }
  bool ended_in_doubt() const { return in_doubt_; }
  const std::vector<Violation>& violations() const { return violations_; }

 private:
  bool setup() {
    if (!step("bopen", [&] { return bopen(&cb_, f_.main.c_str(), c_.open, TVX_ACCESS_READWRITE, workload_keys()); },
              {}, false))
      return false;
    if (!step("csetfile", [&] { return csetfile(&cb_, TVX_POLICY_MARKER); }, {}, false)) return false;
    cb_.rebal = 1;
    cb_.nolockchk = 1;
    if (c_.mode == 1 &&
        !step("mirror _bopen", [&] { return _bopen(&mirror_, f_.mirror.c_str(), c_.open, TVX_ACCESS_READWRITE); }, {},
              false))
      return false;
    if (!step("image _bopen", [&] { return _bopen(&image_, f_.image.c_str(), 'E', TVX_ACCESS_READWRITE); }, {},
              false))
      return false;
    return step("imageback", [&] { return imageback(&cb_, &image_); }, {}, false);
  }

  bool begin() {
    pending_.clear();
    return step("transbeg", [&] { return transbeg(&cb_, c_.mode, c_.mode == 1 ? &mirror_ : nullptr); }, {});
  }
  bool end() {
    const int mode = c_.mode;
    ending_ = true;
    const bool ok = step("transend", [&] { return transend(&cb_, mode); }, {});
    ending_ = false;
    if (ok) {
      ended_.push_back(applied(ended_.back(), pending_));
      pending_.clear();
    }
    return ok;
  }
  bool add(int i, const std::string& data, bool access_ends = true) {
    KeyBuf k(long_key(i));
    return step("cdupadd", [&] {
      return cdupadd(&cb_, 1, k.bytes, static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size()));
    }, {{entry(i), data}}, access_ends);
  }
  bool save(int i, const std::string& data, bool access_ends = true) {
    KeyBuf k(long_key(i));
    return step("csave", [&] {
      return csave(&cb_, 1, k.bytes, static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size()));
    }, {{entry(i), data}}, access_ends);
  }
  bool remove(int i, bool access_ends = true) {
    KeyBuf k(long_key(i));
    return step("cdelete", [&] { return cdelete(&cb_, 1, k.bytes, static_cast<uint32_t>(i)); },
                {{entry(i), std::nullopt}}, access_ends);
  }

  // Makes a call; false when the run stops there (the power went off, or
  // the call failed, which no call may without a fault).  `access_ends`:
  // the call completed an outermost write access.
  template <typename Fn>
  bool step(const char* name, Fn fn, const Changes& changes, bool access_ends = true) {
    const int rc = fn();
    if (env_->powered_off()) {
      in_doubt_ = ending_;
      return false;
    }
    if (rc != 0) {
      violations_.push_back({"call-failed", std::string(name) + " gave " + std::to_string(rc)});
      return false;
    }
    for (const auto& ch : changes) pending_.push_back(ch);
    if (access_ends && c_.mode == 1 && mirror_.openstate == 'O' && bytes_of(f_.main) != bytes_of(f_.mirror))
      violations_.push_back({"mirror-differs", std::string("after ") + name});
    return true;
  }

  const TransCrashCase& c_;
  const Files& f_;
  FaultEnv* env_;
  ControlBlock cb_, mirror_, image_;
  std::vector<Content> ended_;  // the base, then after each ended transaction
  Changes pending_;             // of the transaction under way
  bool ending_ = false, in_doubt_ = false;
  std::vector<Violation> violations_;
};

std::string describe_difference(const Content& got, const Content& want) {
  for (const auto& [id, data] : want) {
    auto it = got.find(id);
    if (it == got.end()) return describe(id) + " is missing";
    if (it->second != data) return describe(id) + " holds " + describe(it->second) + ", not " + describe(data);
  }
  for (const auto& [id, data] : got)
    if (!want.count(id)) return describe(id) + " should not be there";
  return "";
}

struct Outcome {
  std::vector<Violation> violations;
  Recovery recovery;
  bool in_doubt = false, untidy = false;
  FaultEnv::CrashFates fates;
};

// One run cut at write `cut` (0: not cut; the process dies at the end).
Outcome run_once(const TransCrashCase& c, bool kill, int cut, int* writes) {
  const Files& base = base_files();
  static const Content base_content = [&] {
    std::vector<std::string> damage;
    bool untidy = false;
    return stored_content(base.main, &damage, &untidy);
  }();
  const Files f{scratch().file("trans.run.idx"), scratch().file("trans.run.mirror.idx"),
                scratch().file("trans.run.img")};
  copy_bytes(base.main, f.main);
  copy_bytes(base.mirror, f.mirror);
  copy_bytes(base.image, f.image);
  Outcome o;
  std::vector<Content> allowed;
  {
    FaultEnv env;
    env.pass_flushes(false);
    env.set_lock_wait_limit(kLockWaitLimitMs);
    ScopedEnv use(&env);
    {
      Run run(c, f, &env);
      env.record_unflushed(!kill);
      if (cut > 0) env.power_off_at_write(cut);
      run.go(base_content);
      allowed = run.allowed();
      o.in_doubt = run.ended_in_doubt();
      o.violations = run.violations();
      env.clear_faults();
    }  // the blocks are given up without writing: the process is gone
    if (writes) *writes = env.calls(EnvOp::kWrite);
    env.release_all();
    if (!kill && env.powered_off() && !env.crash(static_cast<uint32_t>(cut) * 7919u))
      o.violations.push_back({"crash-failed", "a file could not be put back"});
    o.fates = env.last_crash();
    if (env.lock_waits_cut()) o.violations.push_back({"hang", "a lock wait did not end"});
  }
  o.recovery = recover_after_crash(f.main, f.image);
  for (const Violation& v : o.recovery.violations) o.violations.push_back(v);
  std::vector<std::string> damage;
  const Content got = stored_content(f.main, &damage, &o.untidy);
  if (!damage.empty()) o.violations.push_back({"damaged", damage.front()});
  bool matches = false;
  for (const Content& want : allowed) matches = matches || got == want;
  if (!matches) {
    // Told against the transactions that surely ended.
    o.violations.push_back({"content-differs", describe_difference(got, allowed.front())});
  }
  // The recovered file opens as usual.
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  const int rc = bopen(&cb, f.main.c_str(), 'E', TVX_ACCESS_READ, workload_keys());
  if (rc != 0) o.violations.push_back({"refused", "bopen after recovery gave " + std::to_string(rc)});
  if (cb.openstate == 'O' && mclose(&cb) != 0) imgclose(&cb);
  return o;
}

// Cache slots as the case asks, the default again afterwards.
class CacheSize {
 public:
  explicit CacheSize(int n) { cibufnum(n); }
  ~CacheSize() { cibufnum(100); }
};

}  // namespace

std::vector<TransCrashCase> trans_crash_cases() {
  return {{"mode3_shared", 3, 'S', 100},
          {"mode1_mirror_shared", 1, 'S', 100},
          {"mode3_exclusive_3buf", 3, 'E', 3},
          {"mode1_mirror_exclusive_3buf", 1, 'E', 3}};
}

std::string TransCrashReport::summary() const {
  char head[320];
  std::snprintf(head, sizeof head,
                "%s %s: %d writes, %d cut points run, %d image restores (%d image older), %d roll-backs, "
                "%d cut inside transend, %d untidy; unflushed writes dropped %d, kept %d, torn %d\n",
                name.c_str(), kill ? "killed" : "power off", writes, runs, restored, image_older, rolled_back,
                ended_in_doubt, untidy, dropped, kept, torn);
  std::string s = head;
  for (const std::string& u : unfaulted) s += "  without a cut: " + u + "\n";
  for (const auto& [category, t] : violations)
    s += "  " + category + ": " + std::to_string(t.runs) + " runs; first: " + t.first + "\n";
  return s;
}

TransCrashReport sweep_trans_crash(const TransCrashCase& c, bool kill, int stride) {
  TransCrashReport r;
  r.name = c.name;
  r.kill = kill;
  CacheSize cache(c.buffers);
  {
    const Outcome o = run_once(c, kill, 0, &r.writes);
    for (const Violation& v : o.violations) r.unfaulted.push_back(v.category + ": " + v.detail);
  }
  const char* dbg = std::getenv("TVX_TRANS_CUT");
  for (int n = dbg ? std::atoi(dbg) : 1; n <= r.writes; n += std::max(1, stride)) {
    const Outcome o = run_once(c, kill, n, nullptr);
    ++r.runs;
    r.restored += o.recovery.restored;
    r.image_older += o.recovery.image_older;
    r.rolled_back += o.recovery.rolled_back;
    r.ended_in_doubt += o.in_doubt;
    r.untidy += o.untidy;
    r.dropped += o.fates.dropped;
    r.kept += o.fates.kept;
    r.torn += o.fates.torn;
    std::set<std::string> seen;
    for (const Violation& v : o.violations) {
      if (!seen.insert(v.category).second) continue;
      Tally& t = r.violations[v.category];
      if (t.runs++ == 0) t.first = "write " + std::to_string(n) + ": " + v.detail;
    }
  }
  return r;
}

}  // namespace tvx::test::rel
