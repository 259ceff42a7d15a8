// access_handover.cc - announcing waits for the gate and yielding it (see
// access_handover.h).
#include "multiuser/access_handover.h"

#include "format/control_block.h"
#include "format/lock_bytes.h"
#include "storage/file_access.h"

namespace tvx {

namespace {

// Tries of a wait byte before the opener waits unannounced.
constexpr int kAnnounceTries = 4;

bool has_slot(const ControlBlock* cb) { return cb->userslot >= 0 && cb->userslot < kOpenerSlots; }

uint32_t wait_byte_of(const ControlBlock* cb) { return kWaitBytes + static_cast<uint32_t>(cb->userslot); }

}  // namespace

void AnnouncedWait::announce() {
  if (announced_ || opened_exclusively(cb_) || !has_slot(cb_)) return;
  for (int i = 0; i < kAnnounceTries && !announced_; i++) {
    if (i) fa_yield();
    announced_ = fa_lock(cb_, wait_byte_of(cb_), 1);
  }
}

bool AnnouncedWait::lock(uint32_t off, uint32_t len) {
  if (fa_lock(cb_, off, len)) return true;
  announce();
  return fa_lock_wait(cb_, off, len);
}

void AnnouncedWait::withdraw() {
  if (!announced_) return;
  // The slot cannot change while the entry runs; a failed unlock leaves a
  // byte that the handle's close releases, and costs others only the
  // bounded wait of their yields.
  fa_unlock(cb_, wait_byte_of(cb_), 1);
  announced_ = false;
}

void hand_over_gate(ControlBlock* cb) {
  if (opened_exclusively(cb) || fa_test_lock(cb, kWaitBytes, kWaitBytesLen)) return;
  const auto until = std::chrono::steady_clock::now() + kHandOverLimit;
  do {
    fa_yield();
  } while (!fa_test_lock(cb, kWaitBytes, kWaitBytesLen) && std::chrono::steady_clock::now() < until);
}

}  // namespace tvx
