// session.h - one run of a workload against an index file, with the model
// of what the file may hold afterwards.
//
// A workload makes its calls through a Session, which makes them through
// the public interface, records each result and keeps for every entry the
// states the file may be found in:
//   * `now`  - the states the entry may have for the caller at this moment
//              (one when every call on it was acknowledged, more when a
//              call failed and may or may not have changed it);
//   * `disk` - the states the file may show after a reopen (and, for a
//              file without the marker, after the check and its repair):
//              what was acknowledged for good, or anything since.  A
//              change is acknowledged when its call returned 0; it is
//              acknowledged for good (durable) at once where the write
//              policy puts it in the file before the call returns, otherwise
//              at the next successful cflush or mclose:
//                - shared (every write bracket writes back), exclusive
//                  policy 3 (every node at once) and 4 (the marker): at once;
//                - exclusive policy 2: at once too - the leaves are written
//                  at once and a leaf holds the whole entry, so a file the
//                  check finds sound has it, and so has the file the
//                  rebuild makes from every leaf;
//                - exclusive policies 0 and 1: at the next cflush or mclose
//                  (their nodes stay in the cache until then);
//                - a power loss (`power_loss`: the writes the OS held and
//                  no flush reached the disk with may be lost) under
//                  policies 0-3: only at a cflush or mclose, whatever the
//                  policy writes at once.
//              A durable acknowledged change leaves `disk` with that state
//              alone; anything else adds its state to `disk`.
// A state is the entry's data, or "absent".
//
// The calls also note what no call may do: return 0 although a write or
// flush of its own failed, deliver data that differs from the model, or
// give -1 (entry exists / no such entry) where the model says otherwise.
// After the run check_file() reopens the file with the real storage and
// compares it with the model (see Findings).
#ifndef TVX_TESTS_RELIABILITY_SESSION_H
#define TVX_TESTS_RELIABILITY_SESSION_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fault_env.h"
#include "tarvex.h"

namespace tvx::test::rel {

// How a run opens and treats its file.
struct RunConfig {
  char mode = 'E';   // 'E' exclusive, 'S' shared
  int policy = 0;    // write policy 0..4 (csetfile)
  int buffers = 100; // cache slots (cibufnum); small counts evict dirty nodes
  bool rebal = false;
  bool power_loss = false;  // the run ends with the OS's unflushed writes lost

  bool durable_at_return() const {
    if (policy == TVX_POLICY_MARKER) return true;
    if (power_loss) return false;
    return mode != 'E' || policy == TVX_POLICY_ALL || policy == TVX_POLICY_LEAVES;
  }
  std::string name() const;
};

struct EntryId {
  int ndx = 0;
  std::string key;  // host order, the key's exact bytes
  uint32_t rcval = 0;
  bool operator<(const EntryId& o) const;
  bool operator==(const EntryId& o) const { return ndx == o.ndx && key == o.key && rcval == o.rcval; }
};

using State = std::optional<std::string>;  // the data; nullopt = absent

struct Possible {
  std::set<State> now;
  std::set<State> disk;
};

// What went wrong in a run; `category` groups runs in the reports.
struct Violation {
  std::string category;
  std::string detail;
};

// The key types of the workloads' indexes (all in tree 0).
const TvxKeyDesc* workload_keys();

class Session {
 public:
  Session(std::string path, RunConfig config, FaultEnv* env);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The content the file has before the run (read from the file), or the
  // model of an earlier session on the same content.
  void load_model_from_file();
  void set_model(std::map<EntryId, Possible> m) { model_ = std::move(m); }

  // ---- calls (each returns the library's result) ----------------------
  int create(int order = TVX_ORDER_HOST);  // bcreate; exclusive, then as the config says
  int open();                              // bopen, csetfile, cibufnum already set
  int close();                             // mclose
  int flush();                             // cflush
  int add(int ndx, const std::string& key, uint32_t rcval, const std::string& data);     // cdupadd
  int save(int ndx, const std::string& key, uint32_t rcval, const std::string& data);    // csave
  int change(int ndx, const std::string& key, uint32_t rcval, const std::string& data);  // cchange
  int remove(int ndx, const std::string& key, uint32_t rcval);                           // cdelete
  // cfind, then cchgcur / cdelcur on the entry found (skipped unless the
  // find gave 0); returns the second call's result or the find's.
  int find(int ndx, const std::string& key, uint32_t rcval);
  int find_and_change(int ndx, const std::string& key, uint32_t rcval, const std::string& data);
  int find_and_delete(int ndx, const std::string& key, uint32_t rcval);
  // cfirst .. cnext over the index, or clast .. cprev; the steps made.
  int walk(int ndx, bool forward);

  // A call of the workload's own (later layers: records, transactions).
  // `fn` makes it; `changes` are the entries it sets (nullopt = removes).
  template <typename Fn>
  int call(const char* name, Fn fn, const std::vector<std::pair<EntryId, State>>& changes) {
    begin_call();
    const int rc = fn(cb());
    end_call(name, rc, changes);
    return rc;
  }

  ControlBlock* cb() { return &cb_; }
  const std::string& path() const { return path_; }
  bool is_open() const { return cb_.openstate == 'O'; }
  const RunConfig& config() const { return config_; }
  // Calls made, and the results that were not 0.
  int calls_made() const { return calls_; }
  const std::vector<Violation>& violations() const { return violations_; }
  const std::map<EntryId, Possible>& model() const { return model_; }
  // Prints every call (name, result, storage calls it made) to stdout.
  static void set_tracing(bool on);
  // Gives up whatever the block still holds without writing (imgclose),
  // as a caller does after a failed close.
  void abandon();

 private:
  void configure();
  void begin_call();
  void end_call(const char* name, int rc, const std::vector<std::pair<EntryId, State>>& changes);
  void make_durable();
  int durable_point(const char* name, int (*fn)(ControlBlock*));
  void check_read(const char* name, int rc, const EntryId& id);
  // The model knows for sure that the entry is there (or is not).
  bool certainly(const EntryId& id, bool present) const;
  void violate(const std::string& category, const std::string& detail);

  std::string path_;
  RunConfig config_;
  FaultEnv* env_;
  ControlBlock cb_;
  std::map<EntryId, Possible> model_;
  std::vector<Violation> violations_;
  int calls_ = 0;
  int storage_calls_at_begin_ = 0;
  // Faults seen when the current call began.
  int write_faults_ = 0, flush_faults_ = 0;
  bool off_at_begin_ = false;
  std::vector<char> buf_;
};

// What a reopened file showed, against the model of the run.
struct Findings {
  int open_rc = 0;             // of the first bopen
  bool marker_cleared = false;  // -40 was answered with clrwrit
  bool refused = false;         // the file could not be opened
  bool untidy = false;          // leaked nodes or bytes behind nodesize, nothing else
  bool checked = false;         // z_bcheck ran on the reopened file (a file without the marker)
  int check_finding = 0;        // z_bcheck's finding (chkcode) before the repair; 0 none
  bool rebuilt = false;         // the repair rebuilt the file
  std::vector<Violation> violations;
};

// How a reopened file is judged.
struct CheckRules {
  bool rebal = false;            // deletes freed nodes: the free-node list may hold some
  bool refusal_allowed = false;  // a refused reopen (-30, -40 ...) passes
  // -40 is answered with clrwrit and a second open (the recovery for a
  // failed write); otherwise -40 counts as a refusal (after power loss the
  // marker is what refuses the file).
  bool clear_marker = true;
  // A file without the marker (policies 0-3): the reopen begins with the
  // check and, on a finding, the repair (repair_unmarked in
  // support/recovery.h); the repaired file must hold what was acknowledged
  // for good.
  bool check_unmarked = false;
  // A file of policy 4: where the recovery clears its marker with clrwrit
  // (no backup image undid the access), the check and the repair follow,
  // as for a file without the marker.
  bool check_cleared = false;
};

// Reopens `path` with the real storage (after clrwrit when the marker is
// set and the rules say so), checks it with the tree verifier, compares its
// records with the model and walks every index of the model through the
// engine.  With `image` (a run that attached a backup image there),
// `check_unmarked` or `check_cleared` the documented recovery
// (recover_crashed_file in support/recovery.h) runs first.
Findings check_file(const std::string& path, const std::map<EntryId, Possible>& model, const CheckRules& rules,
                    const std::string& image = std::string());

// A readable description of a state for messages.
std::string describe(const State& s);
std::string describe(const EntryId& id);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_SESSION_H
