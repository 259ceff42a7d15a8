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

// The yielding opener's polls of the wait bytes: the first few yield (a
// waiter that was woken is usually in within microseconds), later ones
// sleep, each twice as long as the one before up to kLongestPause, so
// that a waiter the scheduler has not run yet finds the processor free
// instead of shared with a spinning writer and a stream of lock tests.
constexpr int kYieldPolls = 16;
constexpr uint32_t kFirstPauseMicros = 20;
constexpr uint32_t kLongestPauseMicros = 320;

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

namespace {

// The wait bytes held in [off, off+len), found by halving the ranges that
// test as held (a few tests per held byte, one when none is).  Appends
// their slots to `slots`.
void find_announced(ControlBlock* cb, uint32_t off, uint32_t len, uint8_t* slots, int* count) {
  if (fa_test_lock(cb, off, len)) return;
  if (len == 1) {
    slots[(*count)++] = static_cast<uint8_t>(off - kWaitBytes);
    return;
  }
  find_announced(cb, off, len / 2, slots, count);
  find_announced(cb, off + len / 2, len - len / 2, slots, count);
}

}  // namespace

void hand_over_gate(ControlBlock* cb) {
  if (opened_exclusively(cb)) return;
  uint8_t slots[kOpenerSlots];
  int count = 0;
  find_announced(cb, kWaitBytes, kWaitBytesLen, slots, &count);
  // Only those announced now are waited for, each until it is seen
  // unannounced once: openers that come later compete for the gate as
  // usual, and a reader that got in and announces again (another reader
  // held the gate for an instant) does not keep this opener waiting.
  const auto until = std::chrono::steady_clock::now() + kHandOverLimit;
  uint32_t pause = kFirstPauseMicros;
  for (int poll = 0; count > 0 && std::chrono::steady_clock::now() < until; poll++) {
    if (poll < kYieldPolls) {
      fa_yield();
    } else {
      fa_pause(pause);
      if (pause < kLongestPauseMicros) pause *= 2;
    }
    int left = 0;
    for (int i = 0; i < count; i++) {
      // Its own byte (a withdrawal that failed) is no waiter.
      if (slots[i] != cb->userslot && !fa_test_lock(cb, kWaitBytes + slots[i], 1)) slots[left++] = slots[i];
    }
    count = left;
  }
}

}  // namespace tvx
