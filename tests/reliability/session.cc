// session.cc - the calls of a workload run and the check of the file
// afterwards (see session.h).
#include "reliability/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "btree/tree_verifier.h"
#include "reliability/recovery.h"

namespace tvx::test::rel {
namespace {

// Also passed to the engine as the buffer size in every read, both by a Session and by
// engine_records below.
constexpr size_t kDataBuffer = 65536;
constexpr int kLockIndex = 50;  // the library's own bookkeeping; never in a model
// Applies to lost, wrong and unknown entries separately, so one check_file run lists at most 4 of
// each kind.
constexpr size_t kMaxDetails = 4;

// Key types of the workloads: long string keys fill nodes after a few
// entries (splits and new roots come early), 32-bit keys carry long data.
const TvxKeyDesc kKeys[] = {{1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};

// Has to agree with kKeys: index 2 is the integer one, and any other number is handled as a
// string.
int key_type(int ndx) { return ndx == 2 ? TVX_KEY_LONG : TVX_KEY_STRING; }

// A string's length includes its terminating NUL, so "abc" gives 4. The walks build their ids with
// this length, so a key in the model has to carry its NUL too or the two will not match.
size_t key_length(int ndx, const uint8_t* key) {
  return key_type(ndx) == TVX_KEY_LONG ? 4 : std::strlen(reinterpret_cast<const char*>(key)) + 1;
}

// A fresh copy of a key for one call: the engine converts keys in place.
struct KeyBuf {
  explicit KeyBuf(const std::string& key) {
    std::memset(bytes, 0, sizeof bytes);
    // Copies at most 259 of the 260 bytes, so the last one stays zero and a string key always ends
    // inside the buffer.
    std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes - 1));
  }
  uint8_t bytes[260];
};

// Findings of the tree verifier that lose nothing: nodes that no tree
// and no free list holds any more, written nodes beyond `nodenext`, bytes
// behind the last node.  They are the remains of a failed split or an
// unrecorded growth, and a later write reuses or ignores them.
bool untidy_only(const std::string& finding) {
  // The match is on the verifier's message text. If the wording there changes, the same finding
  // counts as damage in check_file instead of setting `untidy`.
  return finding.find("is neither in a tree nor on the free-node list") != std::string::npos ||
         finding.find("of the never-used reserve") != std::string::npos ||
         finding.find(", longer than nodesize") != std::string::npos;
}

void add_violation(std::vector<Violation>* out, const std::string& category, const std::string& detail) {
  out->push_back(Violation{category, detail});
}

std::string code(int rc) { return std::to_string(rc); }

// One switch for all sessions of the process; end_call reads it.
bool g_tracing = false;

}  // namespace

void Session::set_tracing(bool on) { g_tracing = on; }

// Gives for example "exclusive/policy2/100buf/rebal". `power_loss` is not part of the name, so two
// runs that differ only in it share one.
std::string RunConfig::name() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s/policy%d/%dbuf%s", mode == 'E' ? "exclusive" : "shared", policy, buffers,
                rebal ? "/rebal" : "");
  return buf;
}

// Orders by index, then key bytes, then rcval. Integer keys compare as raw bytes, not as numbers:
// on a little-endian host 256 (00 01 00 00) sorts before 1 (01 00 00 00). The order serves the
// maps and sets only and need not be the order of an engine walk.
bool EntryId::operator<(const EntryId& o) const {
  if (ndx != o.ndx) return ndx < o.ndx;
  if (key != o.key) return key < o.key;
  return rcval < o.rcval;
}

const TvxKeyDesc* workload_keys() { return kKeys; }

std::string describe(const State& s) {
  if (!s) return "absent";
  return std::to_string(s->size()) + " bytes";
}

std::string describe(const EntryId& id) {
  std::string k;
  if (key_type(id.ndx) == TVX_KEY_LONG && id.key.size() == 4) {
    int32_t v;
    std::memcpy(&v, id.key.data(), 4);
    k = std::to_string(v);
  } else {
    // The head and whatever differs from the workloads' own pattern.
    const size_t end = std::min(id.key.find('\0'), id.key.size());
    k = id.key.substr(0, std::min<size_t>(end, 12));
    // Names the first byte that differs from the twelfth. Sixteen 'a', a 'b' and the NUL print as
    // twelve 'a' followed by "...[16]=98 (18 bytes)". Keys of up to 12 characters skip the loop,
    // so key[11] is read only where it exists.
    for (size_t i = 12; i < end; ++i)
      if (id.key[i] != id.key[11]) {
        k += "...[" + std::to_string(i) + "]=" + std::to_string(static_cast<unsigned char>(id.key[i]));
        break;
      }
    k += " (" + std::to_string(id.key.size()) + " bytes)";
  }
  return "index " + std::to_string(id.ndx) + " key " + k + " rcval " + std::to_string(id.rcval);
}

Session::Session(std::string path, RunConfig config, FaultEnv* env)
    : path_(std::move(path)), config_(config), env_(env), buf_(kDataBuffer) {
  // A zeroed block has no 'O' in `openstate`, so is_open() is false until the first open and
  // abandon() does nothing on a session that never opened its file.
  std::memset(&cb_, 0, sizeof cb_);
}

// Does not flush or close normally: changes still in the cache are given up. A run that wants them
// kept has to call close() first.
Session::~Session() { abandon(); }

void Session::abandon() {
  // Twice: a close the storage refused leaves the block open.
  for (int i = 0; i < 2 && is_open(); ++i) imgclose(&cb_);
}

void Session::load_model_from_file() {
  VerifyOptions opt;
  const VerifyResult v = verify_index_file(path_, opt);
  model_.clear();
  for (const StoredRecord& r : v.records) {
    if (r.ndx == kLockIndex) continue;
    Possible& p = model_[EntryId{r.ndx, r.key, r.rcval}];
    // A single state in both sets makes the entry certain, so reads and -1 results on it can be
    // judged from the first call on.
    p.now = {r.data};
    p.disk = {r.data};
  }
  // The model keeps the records the verifier did deliver; the damage is only reported, and the run
  // can go on.
  if (!v.ok()) violate("base-file-damaged", v.summary(3));
}

void Session::violate(const std::string& category, const std::string& detail) {
  add_violation(&violations_, category, detail);
}

// The environment's counters run on over the whole run. Their values are noted here so that
// end_call can tell the faults of this call from earlier ones by the difference.
void Session::begin_call() {
  if (env_) {
    storage_calls_at_begin_ = env_->total_calls();
    write_faults_ = env_->failed_writes();
    flush_faults_ = env_->injected(EnvOp::kFlush);
    off_at_begin_ = env_->powered_off();
  }
  cb_.keyorder = 1;
}

// Judges the result first, then enters `changes` into the model. A caller that needs to know what
// the model held before the call has to ask before this runs.
void Session::end_call(const char* name, int rc, const std::vector<std::pair<EntryId, State>>& changes) {
  ++calls_;
  if (g_tracing) {
    std::printf("  %-8s -> %4d", name, rc);
    if (env_)
      std::printf("   storage calls %d..%d, %d faults so far", storage_calls_at_begin_ + 1, env_->total_calls(),
                  env_->injected_total());
    for (const auto& [id, state] : changes) std::printf("   %s := %s", describe(id).c_str(), describe(state).c_str());
    std::printf("\n");
  }
  bool acked = rc == 0;
  if (env_) {
    const bool write_failed = env_->failed_writes() > write_faults_;
    const bool flush_failed = env_->injected(EnvOp::kFlush) > flush_faults_;
    // A call the power went off under never returned to its caller.
    if (env_->powered_off()) {
      acked = false;
    } else if (rc == 0 && write_failed) {
      // The change below still counts as acknowledged, because the caller was told 0. If both a
      // write and a flush failed, only the write is reported.
      violate("ok-after-failed-write", std::string(name) + " returned 0 although a write of it failed");
    } else if (rc == 0 && flush_failed) {
      violate("ok-after-failed-flush", std::string(name) + " returned 0 although a flush of it failed");
    }
  }
  for (const auto& [id, state] : changes) {
    auto it = model_.find(id);
    // An entry the model has not met was absent, in memory and on disk. Without this start, a
    // failed first add of "abc" would leave only "abc" as possible instead of absent or "abc".
    if (it == model_.end()) it = model_.emplace(id, Possible{{std::nullopt}, {std::nullopt}}).first;
    Possible& p = it->second;
    if (acked) {
      p.now = {state};
      // Under exclusive policy 0, saving "a" and then "b" to a new entry leaves `now` at "b" but
      // `disk` at absent, "a" or "b". The next successful flush reduces `disk` to "b".
      if (config_.durable_at_return()) p.disk = {state};
      else p.disk.insert(state);
    } else {
      // Any nonzero result, -1 included, counts as a call that may have taken effect: the old
      // states stay and the new one joins them. The entry is uncertain until a later change to it
      // is acknowledged.
      p.now.insert(state);
      p.disk.insert(state);
    }
  }
}

void Session::make_durable() {
  // Copies uncertainty as well: an entry with two states in `now` after a failed call keeps both
  // on disk, since a flush does not tell which one it was.
  for (auto& [id, p] : model_) p.disk = p.now;
}

// The settings every run makes on an open block.
void Session::configure() {
  csetfile(&cb_, config_.policy);
  cb_.rebal = config_.rebal ? 1 : 0;
  cb_.nolockchk = 1;
}

int Session::create(int order) {
  begin_call();
  // A file the storage would not close or delete is not the library's.
  const int refused = env_ ? env_->injected(EnvOp::kClose) + env_->injected(EnvOp::kRemove) : 0;
  const int rc = bcreate(&cb_, path_.c_str(), config_.mode, order, kKeys);
  end_call("bcreate", rc, {});
  if (rc == 0) {
    configure();
  } else {
    if (is_open()) violate("failed-open-left-open", "bcreate gave " + code(rc) + " and left the block open");
    // Compares the counts from before and after the call. If a close or remove was made to fail
    // during bcreate, a file left behind is not held against the library.
    const bool could_delete = !env_ || env_->injected(EnvOp::kClose) + env_->injected(EnvOp::kRemove) == refused;
    std::ifstream probe(path_, std::ios::binary);
    if (probe && could_delete)
      violate("failed-create-left-file", "bcreate gave " + code(rc) + " and left the file behind");
  }
  return rc;
}

int Session::open() {
  begin_call();
  const int rc = bopen(&cb_, path_.c_str(), config_.mode, TVX_ACCESS_READWRITE, kKeys);
  end_call("bopen", rc, {});
  if (rc == 0) configure();
  else if (is_open()) violate("failed-open-left-open", "bopen gave " + code(rc) + " and left the block open");
  return rc;
}

int Session::close() { return durable_point("mclose", mclose); }

int Session::flush() { return durable_point("cflush", cflush); }

// A call after which everything acknowledged so far is on the disk.
int Session::durable_point(const char* name, int (*fn)(ControlBlock*)) {
  begin_call();
  const int rc = fn(&cb_);
  end_call(name, rc, {});
  // A 0 after the power went off says nothing about the disk, so `disk` keeps its wider set of
  // states.
  if (rc == 0 && !(env_ && env_->powered_off())) make_durable();
  return rc;
}

int Session::add(int ndx, const std::string& key, uint32_t rcval, const std::string& data) {
  KeyBuf k(key);
  const EntryId id{ndx, key, rcval};
  // Asked before the call, because a -1 makes end_call add the new state and the entry would no
  // longer be certain.
  const bool absent = certainly(id, false);
  const int rc = call("cdupadd", [&](ControlBlock* cb) {
    return cdupadd(cb, ndx, k.bytes, rcval, data.data(), static_cast<int>(data.size()));
  }, {{id, data}});
  if (rc == TVX_E_FAIL && absent) violate("wrong-code", "cdupadd gave -1 (entry exists) for " + describe(id) + ", which is not there");
  return rc;
}

int Session::save(int ndx, const std::string& key, uint32_t rcval, const std::string& data) {
  KeyBuf k(key);
  return call("csave", [&](ControlBlock* cb) {
    return csave(cb, ndx, k.bytes, rcval, data.data(), static_cast<int>(data.size()));
  }, {{EntryId{ndx, key, rcval}, data}});
}

int Session::change(int ndx, const std::string& key, uint32_t rcval, const std::string& data) {
  KeyBuf k(key);
  const EntryId id{ndx, key, rcval};
  const bool present = certainly(id, true);
  const int rc = call("cchange", [&](ControlBlock* cb) {
    return cchange(cb, ndx, k.bytes, rcval, data.data(), static_cast<int>(data.size()));
  }, {{id, data}});
  if (rc == TVX_E_FAIL && present) violate("wrong-code", "cchange gave -1 (no entry) for " + describe(id) + ", which is there");
  return rc;
}

int Session::remove(int ndx, const std::string& key, uint32_t rcval) {
  KeyBuf k(key);
  const EntryId id{ndx, key, rcval};
  const bool present = certainly(id, true);
  // A removed entry stays in the model as "absent" instead of being erased. If it turns up again
  // after a reopen, check_file reports it as a wrong entry.
  const int rc = call("cdelete", [&](ControlBlock* cb) { return cdelete(cb, ndx, k.bytes, rcval); }, {{id, std::nullopt}});
  if (rc == TVX_E_FAIL && present) violate("wrong-code", "cdelete gave -1 (no entry) for " + describe(id) + ", which is there");
  return rc;
}

bool Session::certainly(const EntryId& id, bool present) const {
  auto it = model_.find(id);
  if (it == model_.end()) return !present;  // never written
  // With several possible states the answer is false for both values of `present`, so neither -1
  // result is called wrong.
  if (it->second.now.size() != 1) return false;
  return it->second.now.begin()->has_value() == present;
}

void Session::check_read(const char* name, int rc, const EntryId& id) {
  auto it = model_.find(id);
  // Entries unknown to the model are passed over here; check_file reports those that are in the
  // file as "unknown-entry".
  if (it == model_.end() || it->second.now.size() != 1) return;  // nothing certain to compare with
  const State& want = *it->second.now.begin();
  if (rc == 0 && !want) {
    violate("wrong-read", std::string(name) + " found " + describe(id) + ", which is absent");
  } else if (rc == 0 && (cb_.datalen < 0 || std::string(buf_.data(), cb_.datalen) != *want)) {
    violate("wrong-read", std::string(name) + " gave other data for " + describe(id));
  } else if (rc > 0 && want) {
    violate("wrong-read", std::string(name) + " missed " + describe(id));
  }
}

int Session::find(int ndx, const std::string& key, uint32_t rcval) {
  KeyBuf k(key);
  const EntryId id{ndx, key, rcval};
  const int rc = call("cfind", [&](ControlBlock* cb) {
    return cfind(cb, ndx, k.bytes, rcval, buf_.data(), static_cast<int>(buf_.size()));
  }, {});
  // Has to come before any other call on the block: check_read compares what this cfind left in
  // `buf_` and `datalen`.
  if (!(env_ && env_->powered_off())) check_read("cfind", rc, id);
  return rc;
}

int Session::find_and_change(int ndx, const std::string& key, uint32_t rcval, const std::string& data) {
  const int rc = find(ndx, key, rcval);
  // Without a found entry there is no current one to change. The model is untouched then, as the
  // find passes no changes.
  if (rc != 0) return rc;
  // Works on the entry the find made current, so no other call on this block may come between the
  // two.
  return call("cchgcur", [&](ControlBlock* cb) {
    return cchgcur(cb, ndx, data.data(), static_cast<int>(data.size()));
  }, {{EntryId{ndx, key, rcval}, data}});
}

int Session::find_and_delete(int ndx, const std::string& key, uint32_t rcval) {
  const int rc = find(ndx, key, rcval);
  if (rc != 0) return rc;
  return call("cdelcur", [&](ControlBlock* cb) { return cdelcur(cb, ndx); },
              {{EntryId{ndx, key, rcval}, std::nullopt}});
}

int Session::walk(int ndx, bool forward) {
  const int size = static_cast<int>(buf_.size());
  std::set<EntryId> met;
  int steps = 0;
  int rc = call(forward ? "cfirst" : "clast", [&](ControlBlock* cb) {
    return forward ? cfirst(cb, ndx, buf_.data(), size) : clast(cb, ndx, buf_.data(), size);
  }, {});
  // The limit stops a walk that runs in a circle. It then ends with rc 0, and the test for skipped
  // entries below is left out.
  while (rc == 0 && steps < 100000) {
    ++steps;
    uint8_t key[260] = {};
    getcurkey(&cb_, ndx, key);
    const EntryId id{ndx, std::string(reinterpret_cast<const char*>(key), key_length(ndx, key)), cb_.rcval};
    // Checked before the next step overwrites `buf_` and `datalen`. The first entry, which came
    // from cfirst or clast, is reported under the name of the step call too.
    if (!(env_ && env_->powered_off())) check_read(forward ? "cnext" : "cprev", 0, id);
    met.insert(id);
    rc = call(forward ? "cnext" : "cprev", [&](ControlBlock* cb) {
      return forward ? cnext(cb, ndx, buf_.data(), size) : cprev(cb, ndx, buf_.data(), size);
    }, {});
  }
  // Only -1 means the end of the index. After any other error the unvisited entries prove nothing.
  if (rc == TVX_E_FAIL && !(env_ && env_->powered_off())) {
    // The walk reached the end: every entry that is certainly there was met.
    for (const auto& [id, p] : model_)
      if (id.ndx == ndx && p.now.size() == 1 && *p.now.begin() && !met.count(id)) {
        violate("wrong-read", std::string(forward ? "forward" : "backward") + " walk skipped " + describe(id));
        break;
      }
  }
  return steps;
}

namespace {

// The records of every model index through the engine, walking forwards;
// false when a step failed.
bool engine_records(ControlBlock* cb, const std::set<int>& indexes, std::map<EntryId, std::string>* out,
                    std::string* why) {
  std::vector<char> buf(kDataBuffer);
  const int size = static_cast<int>(buf.size());
  for (int ndx : indexes) {
    int rc = cfirst(cb, ndx, buf.data(), size);
    for (int steps = 0; rc == 0; ++steps) {
      if (steps > 200000) {
        *why = "index " + std::to_string(ndx) + ": the walk does not end";
        return false;
      }
      uint8_t key[260] = {};
      getcurkey(cb, ndx, key);
      const EntryId id{ndx, std::string(reinterpret_cast<const char*>(key), key_length(ndx, key)), cb->rcval};
      const int32_t got = cb->datalen;
      (*out)[id] = std::string(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
      rc = cnext(cb, ndx, buf.data(), size);
    }
    // Each index has to end with -1, an empty one already at cfirst. Anything else makes the whole
    // walk count as failed.
    if (rc != TVX_E_FAIL) {
      *why = "index " + std::to_string(ndx) + ": a step gave " + code(rc);
      return false;
    }
  }
  return true;
}

}  // namespace

Findings check_file(const std::string& path, const std::map<EntryId, Possible>& model, const CheckRules& rules,
                    const std::string& image) {
  Findings f;
  auto violate = [&](const std::string& category, const std::string& detail) {
    add_violation(&f.violations, category, detail);
  };
  // Runs before the plain open below, so the open and all comparisons see the file as the recovery
  // left it.
  const bool recover = !image.empty() || rules.check_unmarked || rules.check_cleared;
  if (recover && std::ifstream(path, std::ios::binary)) {
    const CrashRecovery c = recover_crashed_file(path, image, kKeys, !rules.check_unmarked);
    f.marker_cleared = c.steps.marker;
    if (!c.steps.failed.empty()) violate("recovery-failed", c.steps.failed);
    const RepairSteps& r = c.repair;
    f.checked = c.checked && r.open_rc == 0 && r.failed.empty();
    f.check_finding = r.finding;
    f.rebuilt = r.rebuilt;
    if (!r.failed.empty())
      violate("repair-failed", "finding " + code(r.finding) + " at node " + code(r.finding_node) + ", then " + r.failed);
  }
  // Asked again, since the file may have been missing from the start, in which case the recovery
  // was skipped.
  if (!std::ifstream(path, std::ios::binary)) {
    // No file (a create that failed): nothing may have been acknowledged.
    for (const auto& [id, p] : model)
      if (!p.disk.count(std::nullopt)) {
        violate("lost-entry", "the file is gone, with " + describe(id));
        break;
      }
    return f;
  }
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  int rc = bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READ, kKeys);
  // Keeps the first result, even when the marker is cleared below and the second open succeeds.
  f.open_rc = rc;
  if (rc == TVX_E_MARKER && rules.clear_marker) {
    // The recovery the marker asks for.
    f.marker_cleared = true;
    if (_bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READWRITE) == 0) {
      clrwrit(&cb);
      // The block has to be released even if mclose fails, because the bopen below uses it again.
      if (mclose(&cb) != 0) imgclose(&cb);
    }
    rc = bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READ, kKeys);
  }
  if (rc != 0) {
    f.refused = true;
    // A refusal loses what the file had to keep, if anything.
    bool must_hold = false;
    // An entry must be in the file if "absent" is not among its disk states: {"a"} obliges the
    // file, {absent, "a"} does not. A refused file that owed nothing passes.
    for (const auto& [id, p] : model) must_hold = must_hold || !p.disk.count(std::nullopt);
    if (!rules.refusal_allowed && must_hold) violate("refused", "reopening gave " + code(rc));
    return f;
  }

  // Indexes 1 and 2 are walked even when the model has no entry in them, so entries the engine
  // shows there are compared as well.
  std::set<int> indexes = {1, 2};
  for (const auto& [id, p] : model) indexes.insert(id.ndx);
  std::map<EntryId, std::string> seen;
  std::string why;
  const bool walked = engine_records(&cb, indexes, &seen, &why);
  // Closed before the verifier reads the file by its path.
  if (mclose(&cb) != 0) imgclose(&cb);
  if (!walked) violate("damage-opened-clean", "opened clean, then " + why);

  VerifyOptions opt;
  opt.allow_free_nodes = rules.rebal;
  const VerifyResult v = verify_index_file(path, opt);
  std::vector<std::string> damage;
  for (const std::string& finding : v.findings) {
    if (untidy_only(finding)) f.untidy = true;
    else damage.push_back(finding);
  }
  if (!damage.empty()) {
    std::string d = "opened clean: ";
    for (size_t i = 0; i < damage.size() && i < 3; ++i) d += (i ? "; " : "") + damage[i];
    violate("damage-opened-clean", d);
  }

  // The records on disk against the model.
  std::map<EntryId, std::string> stored;
  for (const StoredRecord& r : v.records)
    if (r.ndx != kLockIndex) stored[EntryId{r.ndx, r.key, r.rcval}] = r.data;
  size_t lost = 0, wrong = 0, unknown = 0;
  for (const auto& [id, p] : model) {
    auto it = stored.find(id);
    const State got = it == stored.end() ? State{} : State{it->second};
    // Any state in `disk` will do; which of them the file shows does not matter.
    if (p.disk.count(got)) continue;
    if (!got) {
      // The counter goes up for each lost entry, but only the first 4 become violations.
      if (lost++ < kMaxDetails) violate("lost-entry", describe(id) + " is missing");
    } else if (wrong++ < kMaxDetails) {
      std::string want;
      for (const State& s : p.disk) want += (want.empty() ? "" : " or ") + describe(s);
      violate("wrong-entry", describe(id) + " holds other data (" + describe(got) + "), expected " + want);
    }
  }
  for (const auto& [id, data] : stored)
    if (!model.count(id) && unknown++ < kMaxDetails) violate("unknown-entry", describe(id) + " was never written");
  // Compared only after a complete walk over a file without damage; otherwise the difference would
  // just repeat a violation already reported.
  if (walked && damage.empty() && seen != stored) violate("engine-disagrees", "the engine's walk differs from the file");
  return f;
}

}  // namespace tvx::test::rel
