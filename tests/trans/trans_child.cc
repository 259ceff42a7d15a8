// trans_child.cc - jobs of tvx_child for the transaction tests that need a
// writer to die (killed_writer_test.cc, kill_sweep_test.cc).
//
//   trans_writer <file> <mirror or -> <mode> <ready> [locks]
//     Opens <file> shared with write policy 4, begins a transaction of
//     <mode> (with <mirror> opened shared as its mirror in modes 1 and 2),
//     makes every kind of change in several write accesses, with `locks`
//     also sets semaphore kTakeoverSema and the record lock of entry 30 of
//     index 1, creates <ready> and waits to be killed.  Exit 3 a call
//     failed, 4 it was not killed in time.
//
//   trans_loop <file> <mirror or -> <image or -> <mode> <open> <first>
//              <pause> <ended> <phase> <ready>
//     Opens <file> in <open> mode (S or E) with write policy 4 (the mirror
//     in the same mode; the image exclusively, attached with imageback),
//     creates <ready> and runs the transactions of kill_workload.h from
//     number <first> on, each in <mode>.  After each transend that returns
//     0 it appends the transaction's number to <ended> and pauses <pause>
//     ms (the host's own work between transactions); <phase> holds one
//     byte: 'W' while a call (or a strtwrit .. endwrit bracket) is under
//     way, 'T' from before a transend until its number is in <ended>, '0'
//     between them.  Both files are written through to the system, so
//     what they say holds when the writer is killed.  Exit 3 a call failed
//     (named on stderr), 4 it was not killed after 100000 transactions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/child.h"
#include "support/process.h"
#include "trans/kill_workload.h"
#include "trans/trans_data.h"

TVX_CHILD_JOB(trans_writer) {
  using namespace tvx::test;
  if (argc < 4) return 2;
  static ControlBlock cb, mirror;
  if (bopen(&cb, argv[0], 'S', TVX_ACCESS_READWRITE, trans_keys()) != 0) return 3;
  if (csetfile(&cb, TVX_POLICY_MARKER) != 0) return 3;
  cb.rebal = 1;
  const int mode = std::atoi(argv[2]);
  ControlBlock* m = nullptr;
  if (std::strcmp(argv[1], "-") != 0) {
    if (_bopen(&mirror, argv[1], 'S', TVX_ACCESS_READWRITE) != 0) return 3;
    m = &mirror;
  }
  if (transbeg(&cb, mode, m) != 0) return 3;
  for (int i = 1; i < 40; i += 2)
    if (add_entry(&cb, i) != 0) return 3;
  for (int i = 0; i < 20; i += 2)
    if (delete_entry(&cb, i) != 0) return 3;
  if (save_entry(&cb, 30, std::string(700, 's')) != 0) return 3;
  if (argc > 4 && std::strcmp(argv[4], "locks") == 0) {
    if (msetsema(&cb, kTakeoverSema, kTakeoverValue, cb.userslot) != 0) return 3;
    std::string k = trans_key(30);
    if (cfind(&cb, 1, k.data(), 30, nullptr, 0) != 0 || msetlock(&cb, 1) != 0) return 3;
  }
  if (!touch(argv[3])) return 3;
  // Killed while waiting; a test that never kills it ends the wait (bounded).
  wait_for_file(std::string(argv[3]) + ".never");
  return 4;
}

namespace {

// The side files of trans_loop; every write reaches the system at once.
class LoopLog {
 public:
  LoopLog(const char* ended, const char* phase)
      : ended_(std::fopen(ended, "ab")), phase_(std::fopen(phase, "wb")) {}
  ~LoopLog() {
    if (ended_) std::fclose(ended_);
    if (phase_) std::fclose(phase_);
  }
  bool ok() const { return ended_ && phase_; }
  bool phase(char p) {
    return std::fseek(phase_, 0, SEEK_SET) == 0 && std::fputc(p, phase_) != EOF && std::fflush(phase_) == 0;
  }
  bool ended(int n) { return std::fprintf(ended_, "%d\n", n) > 0 && std::fflush(ended_) == 0; }

 private:
  std::FILE* ended_;
  std::FILE* phase_;
};

bool loop_failed(const char* what, int rc) {
  std::fprintf(stderr, "trans_loop: %s gave %d\n", what, rc);
  return false;
}

// One call outside a bracket: phase 'W' around it.
template <typename Fn>
bool loop_call(LoopLog& log, bool in_bracket, const char* what, Fn fn) {
  if (!in_bracket && !log.phase('W')) return false;
  const int rc = fn();
  if (rc != 0) return loop_failed(what, rc);
  return in_bracket || log.phase('0');
}

bool loop_transaction(ControlBlock* cb, ControlBlock* mirror, int mode, int n, LoopLog& log) {
  using namespace tvx::test;
  if (!loop_call(log, false, "transbeg", [&] { return transbeg(cb, mode, mirror); })) return false;
  const bool bracket = kill_bracketed(n);
  // The bracket's phase 'W' lasts from before strtwrit to after endwrit.
  if (bracket && !log.phase('W')) return false;
  if (bracket && !loop_call(log, true, "strtwrit", [&] { return strtwrit(cb); })) return false;
  for (const KillOp& op : kill_ops(n)) {
    const bool ok = loop_call(log, bracket, "change", [&] {
      switch (op.kind) {
        case KillOp::kAdd: return add_entry(cb, op.key, op.data);
        case KillOp::kDelete: return delete_entry(cb, op.key);
        case KillOp::kReplace: return save_entry(cb, op.key, op.data);
      }
      return -1;
    });
    if (!ok) return false;
  }
  if (bracket && (!loop_call(log, true, "endwrit", [&] { return endwrit(cb); }) || !log.phase('0'))) return false;
  if (!log.phase('T')) return false;
  const int rc = transend(cb, mode);
  if (rc != 0) return loop_failed("transend", rc);
  return log.ended(n) && log.phase('0');
}

}  // namespace

TVX_CHILD_JOB(trans_loop) {
  using namespace tvx::test;
  if (argc < 10) return 2;
  static ControlBlock cb, mirror, image;
  const char open = argv[4][0];
  const int mode = std::atoi(argv[3]);
  const int pause_ms = std::atoi(argv[6]);
  LoopLog log(argv[7], argv[8]);
  if (!log.ok() || !log.phase('W')) return 3;
  int rc = bopen(&cb, argv[0], open, TVX_ACCESS_READWRITE, trans_keys());
  if (rc == 0) rc = csetfile(&cb, TVX_POLICY_MARKER);
  if (rc != 0) return loop_failed("bopen", rc), 3;
  cb.rebal = 1;
  ControlBlock* m = nullptr;
  if (std::strcmp(argv[1], "-") != 0) {
    if ((rc = _bopen(&mirror, argv[1], open, TVX_ACCESS_READWRITE)) != 0) return loop_failed("mirror", rc), 3;
    m = &mirror;
  }
  if (std::strcmp(argv[2], "-") != 0) {
    if ((rc = _bopen(&image, argv[2], 'E', TVX_ACCESS_READWRITE)) != 0) return loop_failed("image", rc), 3;
    if ((rc = imageback(&cb, &image)) != 0) return loop_failed("imageback", rc), 3;
  }
  if (!log.phase('0') || !touch(argv[9])) return 3;
  for (int n = std::atoi(argv[5]), end = n + 100000; n < end; n++) {
    if (!loop_transaction(&cb, m, mode, n, log)) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return 4;
}
