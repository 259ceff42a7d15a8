// fault_env.h - an Env for tests that forwards to another Env and can
// make chosen calls fail or simulate a crash.
//
// Fault injection:
//   tvx::test::FaultEnv fault;                 // forwards to os_env()
//   tvx::test::ScopedEnv use(&fault);          // the library now uses it
//   fault.fail_at(tvx::test::EnvOp::kWrite, 3);  // the 3rd write from now fails
//   fault.fail_at(tvx::test::EnvOp::kFlush, 1, true);  // every flush fails
// A failed call does not reach the wrapped Env: it returns false (or
// kNoHandle with *oserr = fault_oserr(), and *done = 0 for read/write).
//
// Crash simulation (a power failure: what was not flushed may be lost):
//   fault.record_unflushed(true);
//   ... writes ...
//   fault.crash();
// While recording, every write remembers the bytes it replaced.  A
// successful flush of a handle forgets that handle's records (it made them
// durable); a close does not.  crash() closes every handle still open
// through this Env (their locks go with them), then undoes the remembered
// writes newest first: the old bytes go back, and a file that a write
// extended is cut back to its size before that write.  Later calls on the
// closed handles fail.  Files are found again by the name they were opened
// with, so a test must not rename them in between.
#ifndef TVX_TESTS_SUPPORT_FAULT_ENV_H
#define TVX_TESTS_SUPPORT_FAULT_ENV_H

#include <cstddef>
#include <cstdint>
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
  kRemove,
  kCount  // number of operations
};

class FaultEnv final : public Env {
 public:
  explicit FaultEnv(Env* base = os_env()) : base_(base) {}

  // The nth call of `op` from now (1 = the next) fails; with `and_after`
  // every later call of `op` fails as well.  Replaces an earlier fault
  // of the same operation.
  void fail_at(EnvOp op, int nth, bool and_after = false);
  void clear_faults();
  // Calls of `op` made so far (failed ones included).
  int calls(EnvOp op) const { return calls_[static_cast<int>(op)]; }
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

  OsHandle create_new(const char* name, uint32_t* oserr) override;
  OsHandle open_existing(const char* name, bool write, unsigned share, uint32_t* oserr) override;
  bool close(OsHandle h) override;
  bool seek(OsHandle h, uint32_t pos) override;
  bool read(OsHandle h, void* buf, uint32_t len, uint32_t* done) override;
  bool write(OsHandle h, const void* buf, uint32_t len, uint32_t* done) override;
  bool flush(OsHandle h) override;
  bool lock(OsHandle h, uint32_t off, uint32_t len) override;
  bool lock_wait(OsHandle h, uint32_t off, uint32_t len) override;
  bool unlock(OsHandle h, uint32_t off, uint32_t len) override;
  void yield() override { base_->yield(); }
  bool remove(const char* name) override;
  void* load_library(const char* name) override { return base_->load_library(name); }
  void* find_symbol(void* library, const char* symbol) override { return base_->find_symbol(library, symbol); }

 private:
  struct Fault {
    bool armed = false;
    int at = 0;  // call number that fails first
    bool and_after = false;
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
  };

  // Counts the call; true when it is to fail.
  bool fails(EnvOp op);
  OsHandle opened(OsHandle h, const char* name);
  bool dead(OsHandle h) const { return crashed_.count(h) != 0; }

  Env* base_;
  int calls_[static_cast<int>(EnvOp::kCount)] = {};
  Fault faults_[static_cast<int>(EnvOp::kCount)];
  uint32_t fault_oserr_ = 31;
  bool recording_ = false;
  std::map<OsHandle, Open> open_;
  std::vector<Undo> undo_;
  std::set<OsHandle> crashed_;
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
