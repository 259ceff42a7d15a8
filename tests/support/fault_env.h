// fault_env.h - an Env for tests that forwards to another Env and can
// make chosen calls fail or simulate a crash.
//
// Fault injection by operation:
//   tvx::test::FaultEnv fault;                 // forwards to os_env()
//   tvx::test::ScopedEnv use(&fault);          // the library now uses it
//   fault.fail_at(tvx::test::EnvOp::kWrite, 3);  // the 3rd write from now fails
//   fault.fail_at(tvx::test::EnvOp::kFlush, 1, true);  // every flush fails
// A failed call does not reach the wrapped Env: it returns false (or
// kNoHandle with *oserr = fault_oserr(), and *done = 0 for read/write).
// It offers no read-only views (see env.h), so while it is installed every
// read of the library is a read() it can fail.
//
// Fault injection by call number, counting every call that can fail
// (the EnvOp list: opens, closes, seeks, reads, writes, flushes, locks,
// removes; not yield or library lookups):
//   fault.fail_call(7, FaultKind::kError);        // the 7th call from now fails once
//   fault.fail_call(7, FaultKind::kError, true);  // it and every later call fail
//   fault.fail_call(7, FaultKind::kShort);        // a read/write moving half its bytes
//   fault.fail_call(7, FaultKind::kDiskFull, true);  // from the 7th call on the disk is full
// kShort succeeds with a short count (*done < len, the first bytes moved);
// on any other call it is an error.  kDiskFull lets writes inside a
// file's present length through and refuses every write that would make a
// file longer, after writing the part that fits (*done short, false);
// other calls pass.  injected() counts the calls a fault changed.
//
// Crash simulation (a power failure: what was not flushed may be lost):
//   fault.record_unflushed(true);
//   ... writes ...
//   fault.crash();          // every unflushed write is lost
//   fault.crash(seed);      // each one is dropped, kept or torn (seeded)
// While recording, every write remembers the bytes it replaced and the
// bytes it wrote.  A successful flush of a handle forgets that handle's
// records (it made them durable); a close does not.  crash() closes every
// handle still open through this Env (their locks go with them), then puts
// the files back as they were before the first unflushed write (a file that
// a write extended is cut back).  crash(seed) then replays the unflushed
// writes in the order they were made, each one dropped, kept whole or torn:
// only a prefix of its 512-byte sectors, or a random choice of them,
// reaches the disk (a sector is written whole or not at all).  Later calls
// on the closed handles fail.  Files are found again by the name they were
// opened with, so a test must not rename them in between.
//
// The power going off in the middle of a workload:
//   fault.power_off_at_write(5);   // the 5th write from now never happens
// From that write on, nothing reaches the disk: it and every later call
// fail, as the process would never have made them (closes pass: the
// handles die with the process).  Then crash(seed).
//
// For workloads run thousands of times: pass_flushes(false) keeps
// successful flushes from reaching the OS (the crash model above stands for
// durability; the tests then need no real fsync), set_lock_wait_limit()
// turns a lock wait that would never end into a failed call and a count in
// lock_waits_cut(), and release_all() closes handles that failed closes
// left open.
#ifndef TVX_TESTS_SUPPORT_FAULT_ENV_H
#define TVX_TESTS_SUPPORT_FAULT_ENV_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/env.h"

namespace tvx::test {

enum class EnvOp {
  kCreateNew,
  kOpenExisting,
  kClose,
  kSeek,
  kRead,
  kWrite,
  kFlush,
  kLock,
  kLockWait,
  kUnlock,
  kTestLock,
  kRemove,
  kCount  // number of operations
};

const char* op_name(EnvOp op);

enum class FaultKind {
  kError,     // the call fails (EIO)
  kShort,     // a read or write moves only part of its bytes
  kDiskFull,  // writes that would make a file longer fail (ENOSPC)
};

const char* kind_name(FaultKind kind);

class FaultEnv final : public Env {
 public:
  explicit FaultEnv(Env* base = os_env()) : base_(base) {}

  // The nth call of `op` from now (1 = the next) fails; with `and_after`
  // every later call of `op` fails as well.  Replaces an earlier fault
  // of the same operation.
  void fail_at(EnvOp op, int nth, bool and_after = false);
  // The nth fallible call from now, whatever its operation, fails as
  // `kind`; with `persistent` every later call does too.  Replaces an
  // earlier fault by call number.
  void fail_call(int nth, FaultKind kind, bool persistent = false);
  void clear_faults();
  // Calls of `op` made so far (failed ones included).
  int calls(EnvOp op) const { return calls_[static_cast<int>(op)]; }
  // Fallible calls made so far, of every operation.
  int total_calls() const { return total_; }
  // Calls of `op` a fault changed (failed, shortened or refused).
  int injected(EnvOp op) const { return injected_[static_cast<int>(op)]; }
  // Writes that returned failure (a short count alone is no failure: the
  // caller may write the rest).
  int failed_writes() const { return failed_writes_; }
  int injected_total() const;
  // While set, the operation of every call is appended to `trace`.
  void set_trace(std::vector<EnvOp>* trace) { trace_ = trace; }
  // While on, every seek, read, write and flush is printed to stderr with
  // its call number, file (name without folder), position and length (a
  // seek: its target), and whether a fault changed it: a replayed run
  // shows which write of which file failed.
  void set_call_log(bool on) { call_log_ = on; }
  // The code a failed create/open leaves in *oserr (default 31,
  // ERROR_GEN_FAILURE).
  void set_fault_oserr(uint32_t code) { fault_oserr_ = code; }
  uint32_t fault_oserr() const { return fault_oserr_; }

  // Crash simulation, see the file comment.
  void record_unflushed(bool on) { recording_ = on; }
  // Writes that a crash would undo now.
  size_t unflushed_writes() const { return undo_.size(); }
  // False when a file could not be put back (the test should fail).
  bool crash();
  bool crash(uint32_t seed);
  // What the last crash(seed) did with the unflushed writes.
  struct CrashFates {
    int dropped = 0, kept = 0, torn = 0;
  };
  const CrashFates& last_crash() const { return fates_; }
  void power_off_at_write(int nth);
  bool powered_off() const { return powered_off_; }

  void pass_flushes(bool on) { pass_flushes_ = on; }
  // 0 = wait as the wrapped Env does (without limit).
  void set_lock_wait_limit(int ms) { lock_wait_limit_ms_ = ms; }
  int lock_waits_cut() const { return lock_waits_cut_; }
  // Closes every handle still open through this Env; the number closed.
  int release_all();
  // Called before every write that reaches the wrapped Env.
  void set_write_observer(std::function<void(const std::string& name, uint32_t pos, uint32_t len)> f) {
    observer_ = std::move(f);
  }

  OsHandle create_new(const char* name, uint32_t* oserr) override;
  OsHandle open_existing(const char* name, bool write, unsigned share, uint32_t* oserr) override;
  bool close(OsHandle h) override;
  bool seek(OsHandle h, uint32_t pos) override;
  bool read(OsHandle h, void* buf, uint32_t len, uint32_t* done) override;
  bool write(OsHandle h, const void* buf, uint32_t len, uint32_t* done) override;
  bool write_judged(OsHandle h, const void* buf, uint32_t len, uint32_t* done);
  bool flush(OsHandle h) override;
  bool lock(OsHandle h, uint32_t off, uint32_t len) override;
  bool lock_wait(OsHandle h, uint32_t off, uint32_t len) override;
  bool unlock(OsHandle h, uint32_t off, uint32_t len) override;
  bool test_lock(OsHandle h, uint32_t off, uint32_t len) override;
  void yield() override { base_->yield(); }
  void pause(uint32_t microseconds) override { base_->pause(microseconds); }
  bool file_id(OsHandle h, uint64_t* volume, uint64_t* index) override { return base_->file_id(h, volume, index); }
  bool remove(const char* name) override;
  void* load_library(const char* name) override { return base_->load_library(name); }
  void* find_symbol(void* library, const char* symbol) override { return base_->find_symbol(library, symbol); }

 private:
  struct Fault {
    bool armed = false;
    int at = 0;  // call number that fails first
    bool and_after = false;
  };
  struct CallFault {
    bool armed = false;
    int at = 0;
    FaultKind kind = FaultKind::kError;
    bool persistent = false;
  };
  struct Open {
    std::string name;
    uint32_t pos = 0;  // current position, followed for the undo records
  };
  struct Undo {
    OsHandle h;  // the handle that wrote (until its flush)
    std::string name;
    uint32_t pos;
    std::vector<uint8_t> old;  // bytes the write replaced
    bool extended;             // the file ended at pos + old.size() before
    std::vector<uint8_t> data;  // bytes it wrote
  };

  // Counts the call; the fault that applies to it, if any.
  enum class Verdict { kPass, kFail, kShort, kFull };
  Verdict judge(EnvOp op);
  // judge() for calls that know only pass or fail.
  bool fails(EnvOp op);
  OsHandle opened(OsHandle h, const char* name);
  bool dead(OsHandle h) const { return crashed_.count(h) != 0; }
  bool transfer(OsHandle h, const void* buf, uint32_t len, uint32_t* done);
  void log_call(const char* op, OsHandle h, uint32_t n, bool changed) const;
  bool crash_with(uint32_t* seed);
  // Writes `len` bytes at `pos` of file `h` through the wrapped Env.
  bool put(OsHandle h, uint32_t pos, const uint8_t* bytes, size_t len);

  Env* base_;
  int calls_[static_cast<int>(EnvOp::kCount)] = {};
  int injected_[static_cast<int>(EnvOp::kCount)] = {};
  int failed_writes_ = 0;
  int total_ = 0;
  Fault faults_[static_cast<int>(EnvOp::kCount)];
  CallFault call_fault_;
  std::vector<EnvOp>* trace_ = nullptr;
  uint32_t fault_oserr_ = 31;
  bool recording_ = false;
  int power_off_write_ = 0;  // write number that finds the power off; 0 none
  bool powered_off_ = false;
  bool pass_flushes_ = true;
  int lock_wait_limit_ms_ = 0;
  int lock_waits_cut_ = 0;
  std::function<void(const std::string&, uint32_t, uint32_t)> observer_;
  std::map<OsHandle, Open> open_;
  bool call_log_ = false;
  std::vector<Undo> undo_;
  std::set<OsHandle> crashed_;
  CrashFates fates_;
};

// Installs an Env for the scope and puts the previous one back.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* e) : previous_(set_env(e)) {}
  ~ScopedEnv() { set_env(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace tvx::test

#endif  // TVX_TESTS_SUPPORT_FAULT_ENV_H
