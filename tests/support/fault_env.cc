// fault_env.cc - the fault-injecting, crash-simulating Env (see fault_env.h).
#include "support/fault_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tvx::test {
namespace {

// Forwards file calls to the wrapped Env after judge() has counted each one and decided whether it
// passes, fails, moves half its bytes or meets a full disk. Open handles are followed in `open_`
// with name and position, from which transfer() builds an undo record for each write while
// recording is on. A flush or a remove drops records; crash_with() closes the handles, undoes the
// remaining records newest first and, given a seed, replays some of them in 512-byte sectors.
// Crashed handles are refused until their number is given out again.
constexpr uint32_t kSector = 512;

}  // namespace

const char* op_name(EnvOp op) {
  // Indexed by the value of EnvOp, so the names must keep the order of the enum.
  static const char* const kNames[] = {"create", "open", "close", "seek", "read", "write",
                                       "flush", "lock", "lockwait", "unlock", "testlock", "remove"};
  const int i = static_cast<int>(op);
  return i >= 0 && i < static_cast<int>(EnvOp::kCount) ? kNames[i] : "?";
}

const char* kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kError: return "eio";
    case FaultKind::kShort: return "short";
    case FaultKind::kDiskFull: return "full";
  }
  return "?";
}

void FaultEnv::fail_at(EnvOp op, int nth, bool and_after) {
  Fault& f = faults_[static_cast<int>(op)];
  f.armed = true;
  // Stored as an absolute call number: after 4 writes, nth = 3 makes write number 7 fail.
  f.at = calls(op) + nth;
  f.and_after = and_after;
}

void FaultEnv::fail_call(int nth, FaultKind kind, bool persistent) {
  call_fault_ = CallFault{true, total_ + nth, kind, persistent};
}

// Disarms the faults only: the counters and a planned or past power-off stay as they are.
void FaultEnv::clear_faults() {
  for (Fault& f : faults_) f = Fault{};
  call_fault_ = CallFault{};
}

int FaultEnv::injected_total() const {
  int n = 0;
  for (int k : injected_) n += k;
  return n;
}

void FaultEnv::power_off_at_write(int nth) { power_off_write_ = calls(EnvOp::kWrite) + nth; }

// Must run exactly once for each call, because it advances the counters that faults are matched
// against. A power-off or a fault of the operation comes before a fault by call number.
FaultEnv::Verdict FaultEnv::judge(EnvOp op) {
  const int i = static_cast<int>(op);
  const int n = ++calls_[i];
  ++total_;
  if (trace_) trace_->push_back(op);
  // Stays set from here on; neither clear_faults() nor a crash resets it.
  if (op == EnvOp::kWrite && power_off_write_ != 0 && n >= power_off_write_) powered_off_ = true;
  Verdict v = Verdict::kPass;
  const Fault& f = faults_[i];
  // A process that loses its power loses its handles too: closes pass.
  if ((powered_off_ && op != EnvOp::kClose) || (f.armed && (n == f.at || (f.and_after && n > f.at))))
    v = Verdict::kFail;
  const CallFault& c = call_fault_;
  if (v == Verdict::kPass && !powered_off_ && c.armed && (total_ == c.at || (c.persistent && total_ > c.at))) {
    const bool transfer = op == EnvOp::kRead || op == EnvOp::kWrite;
    switch (c.kind) {
      case FaultKind::kError: v = Verdict::kFail; break;
      // Only a read or write can be cut short; other calls fail instead.
      case FaultKind::kShort: v = transfer ? Verdict::kShort : Verdict::kFail; break;
      case FaultKind::kDiskFull: v = op == EnvOp::kWrite ? Verdict::kFull : Verdict::kPass; break;
    }
  }
  // A full disk changes only the writes that would grow a file; write()
  // counts those.
  if (v == Verdict::kFail || v == Verdict::kShort) ++injected_[i];
  return v;
}

bool FaultEnv::fails(EnvOp op) { return judge(op) != Verdict::kPass; }

// Starts following a new handle at position 0; a failed open passes through unrecorded.
OsHandle FaultEnv::opened(OsHandle h, const char* name) {
  if (h != kNoHandle) {
    open_[h] = Open{name, 0};
    crashed_.erase(h);  // the number was given out again
  }
  return h;
}

OsHandle FaultEnv::create_new(const char* name, uint32_t* oserr) {
  if (fails(EnvOp::kCreateNew)) {
    if (oserr != nullptr) *oserr = fault_oserr_;
    return kNoHandle;
  }
  return opened(base_->create_new(name, oserr), name);
}

OsHandle FaultEnv::open_existing(const char* name, bool write, unsigned share, uint32_t* oserr) {
  if (fails(EnvOp::kOpenExisting)) {
    if (oserr != nullptr) *oserr = fault_oserr_;
    return kNoHandle;
  }
  return opened(base_->open_existing(name, write, share, oserr), name);
}

bool FaultEnv::close(OsHandle h) {
  // A close that fails leaves the handle in `open_`, where release_all() or a crash can still
  // close it.
  if (fails(EnvOp::kClose) || dead(h)) return false;
  if (!base_->close(h)) return false;
  open_.erase(h);
  // The records stay (a close makes nothing durable) but no longer belong
  // to a handle whose number may be given out again.
  for (Undo& u : undo_) {
    if (u.h == h) u.h = kNoHandle;
  }
  return true;
}

// Calls the wrapped Env directly, so these closes are neither counted nor made to fail. The result
// counts only the closes that succeeded.
int FaultEnv::release_all() {
  int n = 0;
  for (const auto& [h, open] : open_) {
    if (base_->close(h)) ++n;
    for (Undo& u : undo_)
      if (u.h == h) u.h = kNoHandle;
  }
  open_.clear();
  return n;
}

// Callers log before they move the position, so the line shows where the call started. An unknown
// handle prints as "?" at 0.
void FaultEnv::log_call(const char* op, OsHandle h, uint32_t n, bool changed) const {
  if (!call_log_) return;
  auto it = open_.find(h);
  const std::string file = it == open_.end() ? "?" : std::filesystem::path(it->second.name).filename().string();
  std::fprintf(stderr, "    %5d %-5s %s at %u, %u%s\n", total_, op, file.c_str(), it == open_.end() ? 0u : it->second.pos,
               n, changed ? "  <- fault" : "");
}

bool FaultEnv::seek(OsHandle h, uint32_t pos) {
  const bool failed = fails(EnvOp::kSeek);
  log_call("seek", h, pos, failed);
  if (failed || dead(h)) return false;
  if (!base_->seek(h, pos)) return false;
  auto it = open_.find(h);
  // Follows only seeks that succeeded, because undo records and the full-disk check rely on this
  // position.
  if (it != open_.end()) it->second.pos = pos;
  return true;
}

bool FaultEnv::read(OsHandle h, void* buf, uint32_t len, uint32_t* done) {
  const Verdict v = judge(EnvOp::kRead);
  log_call("read", h, len, v != Verdict::kPass);
  if (v == Verdict::kFail || dead(h)) {
    if (done != nullptr) *done = 0;
    return false;
  }
  uint32_t got = 0;
  // A short read asks for half, rounded down: 100 becomes 50 and 1 becomes 0, still a success.
  const bool ok = base_->read(h, buf, v == Verdict::kShort ? len / 2 : len, &got);
  if (done != nullptr) *done = got;
  auto it = open_.find(h);
  if (it != open_.end()) it->second.pos += got;
  return ok;
}

// Wraps write_judged() so that a failure is counted once, whichever return it came from.
bool FaultEnv::write(OsHandle h, const void* buf, uint32_t len, uint32_t* done) {
  const bool ok = write_judged(h, buf, len, done);
  failed_writes_ += !ok;
  return ok;
}

bool FaultEnv::write_judged(OsHandle h, const void* buf, uint32_t len, uint32_t* done) {
  const Verdict v = judge(EnvOp::kWrite);
  log_call("write", h, len, v == Verdict::kFail || v == Verdict::kShort);
  // Set before the early returns, so a refused write reports 0 bytes.
  if (done != nullptr) *done = 0;
  if (v == Verdict::kFail || dead(h)) return false;
  if (v == Verdict::kShort) return transfer(h, buf, len / 2, done);
  if (v == Verdict::kFull) {
    auto it = open_.find(h);
    if (it != open_.end()) {
      std::error_code ec;
      const uint64_t size = std::filesystem::file_size(it->second.name, ec);
      const uint64_t pos = it->second.pos;
      // The sum is 64 bits wide and cannot wrap. With size 1000, position 900 and 200 bytes, 1100
      // > 1000: the 100 that fit are written and the call fails. At or past the end nothing fits.
      // The fault is counted here because judge() cannot know whether the file would grow.
      if (!ec && pos + len > size) {
        ++injected_[static_cast<int>(EnvOp::kWrite)];
        log_call("full", h, len, true);
        const uint32_t fits = size > pos ? static_cast<uint32_t>(size - pos) : 0;
        if (fits > 0) transfer(h, buf, fits, done);
        return false;
      }
    }
  }
  return transfer(h, buf, len, done);
}

// Carries every write that reaches the wrapped Env on behalf of a caller: it tells the observer,
// saves the old bytes, writes, and then records what was really written.
bool FaultEnv::transfer(OsHandle h, const void* buf, uint32_t len, uint32_t* done) {
  auto it = open_.find(h);
  if (observer_ && it != open_.end()) observer_(it->second.name, it->second.pos, len);
  Undo undo{h, {}, 0, {}, false, {}};
  const bool record = recording_ && it != open_.end() && len > 0;
  if (record) {
    // Read what the write will replace, then go back to the same place.
    undo.name = it->second.name;
    undo.pos = it->second.pos;
    undo.old.resize(len);
    uint32_t have = 0;
    // The read moved the position, so the seek must bring it back before the write. If either
    // fails, nothing is written.
    if (!base_->read(h, undo.old.data(), len, &have) || !base_->seek(h, undo.pos)) return false;
    undo.old.resize(have);
    // Fewer old bytes than asked for means the file ends inside the write: 10 bytes long, written
    // at 8 with 6 bytes, gives 2 old bytes and an extension.
    undo.extended = have < len;
  }
  uint32_t put = 0;
  const bool ok = base_->write(h, buf, len, &put);
  if (done != nullptr) *done = put;
  if (it != open_.end()) it->second.pos += put;
  if (record && put > 0) {
    // A partial write is recorded only as far as it got. In that example, 1 byte put leaves 1 old
    // byte and no extension; 4 put leave 2 old bytes and an extension. This holds even when the
    // write returned failure.
    if (put < undo.old.size()) undo.old.resize(put);
    undo.extended = undo.extended && put > undo.old.size();
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    undo.data.assign(p, p + put);
    undo_.push_back(std::move(undo));
  }
  return ok;
}

bool FaultEnv::flush(OsHandle h) {
  const bool failed = fails(EnvOp::kFlush);
  log_call("flush", h, 0, failed);
  if (failed || dead(h)) return false;
  if (pass_flushes_ && !base_->flush(h)) return false;
  // Only this handle's records become durable. Those of closed handles carry kNoHandle and stay.
  undo_.erase(std::remove_if(undo_.begin(), undo_.end(), [h](const Undo& u) { return u.h == h; }), undo_.end());
  return true;
}

bool FaultEnv::lock(OsHandle h, uint32_t off, uint32_t len) {
  if (fails(EnvOp::kLock) || dead(h)) return false;
  return base_->lock(h, off, len);
}

bool FaultEnv::lock_wait(OsHandle h, uint32_t off, uint32_t len) {
  if (fails(EnvOp::kLockWait) || dead(h)) return false;
  if (lock_wait_limit_ms_ <= 0) return base_->lock_wait(h, off, len);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_limit_ms_);
  // Polls the wrapped Env's lock() directly, so the attempts are not counted as calls. The lock is
  // tried at least once, and the time is checked only after a failed try.
  while (!base_->lock(h, off, len)) {
    if (std::chrono::steady_clock::now() > end) {
      ++lock_waits_cut_;
      return false;
    }
    base_->yield();
  }
  return true;
}

bool FaultEnv::unlock(OsHandle h, uint32_t off, uint32_t len) {
  if (fails(EnvOp::kUnlock) || dead(h)) return false;
  return base_->unlock(h, off, len);
}

bool FaultEnv::test_lock(OsHandle h, uint32_t off, uint32_t len) {
  if (fails(EnvOp::kTestLock) || dead(h)) return false;
  return base_->test_lock(h, off, len);
}

bool FaultEnv::remove(const char* name) {
  if (fails(EnvOp::kRemove)) return false;
  if (!base_->remove(name)) return false;
  const std::string gone = name;
  // Without this, a crash would try to restore a file that is gone, or write old bytes into a new
  // one of the same name.
  undo_.erase(std::remove_if(undo_.begin(), undo_.end(), [&](const Undo& u) { return u.name == gone; }),
              undo_.end());
  return true;
}

// Bypasses the counters and faults. A file that could not be reopened arrives as kNoHandle and
// gives false, as does a short write.
bool FaultEnv::put(OsHandle h, uint32_t pos, const uint8_t* bytes, size_t len) {
  uint32_t done = 0;
  return h != kNoHandle && base_->seek(h, pos) && base_->write(h, bytes, static_cast<uint32_t>(len), &done) &&
         done == len;
}

bool FaultEnv::crash() { return crash_with(nullptr); }

bool FaultEnv::crash(uint32_t seed) { return crash_with(&seed); }

bool FaultEnv::crash_with(uint32_t* seed) {
  for (const auto& [h, open] : open_) {
    base_->close(h);
    crashed_.insert(h);
  }
  open_.clear();
  fates_ = CrashFates{};

  bool ok = true;
  std::map<std::string, OsHandle> files;  // reopened for the undo
  // Opens each file once for a pass. A failed open is remembered as kNoHandle, so every put() to
  // that file fails and the crash reports false.
  auto reopen = [&](const std::string& name) {
    auto f = files.find(name);
    if (f == files.end()) {
      uint32_t err = 0;
      f = files.emplace(name, base_->open_existing(name.c_str(), true, kShareRead | kShareWrite, &err)).first;
    }
    return f->second;
  };
  auto close_files = [&] {
    for (const auto& [name, h] : files)
      if (h != kNoHandle) base_->close(h);
    files.clear();
  };
  // Back to the state before the first unflushed write.
  std::map<std::string, uint32_t> cut;  // size to cut each file back to
  // Newest first, because a later write may have replaced bytes of an earlier one: A overwritten
  // by B and then C is recorded as old A, old B, and must go back from C to B to A.
  for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
    if (!put(reopen(u->name), u->pos, u->old.data(), u->old.size())) ok = false;
    if (u->extended) {
      const uint32_t size = u->pos + static_cast<uint32_t>(u->old.size());
      auto c = cut.find(u->name);
      // The smallest size wins. A file of 100 bytes extended by two writes of 50 gives 150, then
      // 100, and is cut to 100. The cut waits until all old bytes are back, since writing them
      // could lengthen the file again.
      if (c == cut.end() || size < c->second) cut[u->name] = size;
    }
  }
  close_files();
  for (const auto& [name, size] : cut) {
    std::error_code ec;
    std::filesystem::resize_file(name, size, ec);
    if (ec) ok = false;
  }

  if (seed) {
    // What reached the disk, in the order it was written.
    std::mt19937 rng(*seed);
    for (const Undo& u : undo_) {
      // Position 500 with 600 bytes covers bytes 500 to 1099, which is sectors 0 to 2. Records are
      // never empty, so the - 1 cannot wrap.
      const uint32_t first = u.pos / kSector, last = (u.pos + static_cast<uint32_t>(u.data.size()) - 1) / kSector;
      const uint32_t sectors = last - first + 1;
      // 0 drops the write, 1 keeps it whole and 2 tears it.
      uint32_t fate = rng() % 3;
      if (fate == 2 && sectors < 2) fate = rng() % 2;  // a sector is never torn
      if (fate == 0) {
        ++fates_.dropped;
        continue;
      }
      const OsHandle h = reopen(u.name);
      if (fate == 1) {
        ++fates_.kept;
        if (!put(h, u.pos, u.data.data(), u.data.size())) ok = false;
        continue;
      }
      ++fates_.torn;
      const bool prefix = rng() % 2 == 0;
      // Between 1 and sectors - 1, so a prefix is never the whole write; a torn write has at least
      // 2 sectors here, so the divisor is not 0.
      const uint32_t keep_sectors = 1 + rng() % (sectors - 1);
      for (uint32_t s = 0; s < sectors; ++s) {
        const bool reaches = prefix ? s < keep_sectors : rng() % 2 == 0;
        if (!reaches) continue;
        // Clips the sector to the write. For position 500 with 600 bytes, sector 0 gives 500 to
        // 512 and sector 1 gives 512 to 1024, taken from offset 12 of the data.
        const uint32_t from = std::max(u.pos, (first + s) * kSector);
        const uint32_t to = std::min(u.pos + static_cast<uint32_t>(u.data.size()), (first + s + 1) * kSector);
        if (!put(h, from, u.data.data() + (from - u.pos), to - from)) ok = false;
      }
    }
    close_files();
  }
  // Forgotten even after a failure: the files as they are now are the start for the next crash.
  undo_.clear();
  return ok;
}

}  // namespace tvx::test
