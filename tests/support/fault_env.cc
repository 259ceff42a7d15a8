// fault_env.cc - the fault-injecting, crash-simulating Env (see fault_env.h).
#include "support/fault_env.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tvx::test {

void FaultEnv::fail_at(EnvOp op, int nth, bool and_after) {
  Fault& f = faults_[static_cast<int>(op)];
  f.armed = true;
  f.at = calls(op) + nth;
  f.and_after = and_after;
}

void FaultEnv::clear_faults() {
  for (Fault& f : faults_) f = Fault{};
}

bool FaultEnv::fails(EnvOp op) {
  const int n = ++calls_[static_cast<int>(op)];
  const Fault& f = faults_[static_cast<int>(op)];
  return f.armed && (n == f.at || (f.and_after && n > f.at));
}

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

bool FaultEnv::seek(OsHandle h, uint32_t pos) {
  if (fails(EnvOp::kSeek) || dead(h)) return false;
  if (!base_->seek(h, pos)) return false;
  auto it = open_.find(h);
  if (it != open_.end()) it->second.pos = pos;
  return true;
}

bool FaultEnv::read(OsHandle h, void* buf, uint32_t len, uint32_t* done) {
  if (fails(EnvOp::kRead) || dead(h)) {
    if (done != nullptr) *done = 0;
    return false;
  }
  uint32_t got = 0;
  const bool ok = base_->read(h, buf, len, &got);
  if (done != nullptr) *done = got;
  auto it = open_.find(h);
  if (it != open_.end()) it->second.pos += got;
  return ok;
}

bool FaultEnv::write(OsHandle h, const void* buf, uint32_t len, uint32_t* done) {
  if (fails(EnvOp::kWrite) || dead(h)) {
    if (done != nullptr) *done = 0;
    return false;
  }
  auto it = open_.find(h);
  Undo undo{h, {}, 0, {}, false};
  const bool record = recording_ && it != open_.end() && len > 0;
  if (record) {
    // Read what the write will replace, then go back to the same place.
    undo.name = it->second.name;
    undo.pos = it->second.pos;
    undo.old.resize(len);
    uint32_t have = 0;
    if (!base_->read(h, undo.old.data(), len, &have) || !base_->seek(h, undo.pos)) return false;
    undo.old.resize(have);
    undo.extended = have < len;
  }
  uint32_t put = 0;
  const bool ok = base_->write(h, buf, len, &put);
  if (done != nullptr) *done = put;
  if (it != open_.end()) it->second.pos += put;
  if (record && put > 0) {
    if (put < undo.old.size()) undo.old.resize(put);
    undo.extended = undo.extended && put > undo.old.size();
    undo_.push_back(std::move(undo));
  }
  return ok;
}

bool FaultEnv::flush(OsHandle h) {
  if (fails(EnvOp::kFlush) || dead(h)) return false;
  if (!base_->flush(h)) return false;
  undo_.erase(std::remove_if(undo_.begin(), undo_.end(), [h](const Undo& u) { return u.h == h; }), undo_.end());
  return true;
}

bool FaultEnv::lock(OsHandle h, uint32_t off, uint32_t len) {
  if (fails(EnvOp::kLock) || dead(h)) return false;
  return base_->lock(h, off, len);
}

bool FaultEnv::lock_wait(OsHandle h, uint32_t off, uint32_t len) {
  if (fails(EnvOp::kLockWait) || dead(h)) return false;
  return base_->lock_wait(h, off, len);
}

bool FaultEnv::unlock(OsHandle h, uint32_t off, uint32_t len) {
  if (fails(EnvOp::kUnlock) || dead(h)) return false;
  return base_->unlock(h, off, len);
}

bool FaultEnv::remove(const char* name) {
  if (fails(EnvOp::kRemove)) return false;
  if (!base_->remove(name)) return false;
  const std::string gone = name;
  undo_.erase(std::remove_if(undo_.begin(), undo_.end(), [&](const Undo& u) { return u.name == gone; }),
              undo_.end());
  return true;
}

bool FaultEnv::crash() {
  for (const auto& [h, open] : open_) {
    base_->close(h);
    crashed_.insert(h);
  }
  open_.clear();

  bool ok = true;
  std::map<std::string, OsHandle> files;  // reopened for the undo
  std::map<std::string, uint32_t> cut;    // size to cut each file back to
  for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
    auto f = files.find(u->name);
    if (f == files.end()) {
      uint32_t err = 0;
      f = files.emplace(u->name, base_->open_existing(u->name.c_str(), true, kShareRead | kShareWrite, &err)).first;
    }
    const OsHandle h = f->second;
    uint32_t put = 0;
    if (h == kNoHandle || !base_->seek(h, u->pos) ||
        !base_->write(h, u->old.data(), static_cast<uint32_t>(u->old.size()), &put) || put != u->old.size()) {
      ok = false;
    }
    if (u->extended) {
      const uint32_t size = u->pos + static_cast<uint32_t>(u->old.size());
      auto c = cut.find(u->name);
      if (c == cut.end() || size < c->second) cut[u->name] = size;
    }
  }
  undo_.clear();
  for (const auto& [name, h] : files) {
    if (h != kNoHandle) base_->close(h);
  }
  for (const auto& [name, size] : cut) {
    std::error_code ec;
    std::filesystem::resize_file(name, size, ec);
    if (ec) ok = false;
  }
  return ok;
}

}  // namespace tvx::test
