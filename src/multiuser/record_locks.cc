// record_locks.cc - record locks on the current entry of an index and
// data-record locks (record_locks.h, btree/record_lock_steps.h).
#include "multiuser/record_locks.h"

#include <algorithm>
#include <cstring>

#include "btree/btree.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "multiuser/access.h"
#include "multiuser/caller_entry.h"
#include "multiuser/semaphores.h"

namespace tvx {
namespace {

struct LockName {
  uint8_t bytes[kLockNameSize] = {};
  uint32_t value = 0;
  bool same_as(const HeldLockNote& n) const {
    return n.value == value && std::memcmp(n.name, bytes, static_cast<size_t>(bytes[0]) + 1) == 0;
  }
};

// The record-lock name and value of index ndx's current entry; false when
// the position is not on an entry of the index (never positioned, past
// its end, or the entry was deleted).
bool current_lock(ControlBlock* cb, int ndx, LockName* lock) {
  TreePositionView v;
  if (!tree_position(cb, ndx, &v) || !v.on_entry) return false;
  const int n = std::clamp(v.keylen, 0, kMaxSemaphoreName);
  lock->bytes[0] = static_cast<uint8_t>(n);
  if (n > 0) {
    lock->bytes[1] = static_cast<uint8_t>(ndx);
    std::memcpy(lock->bytes + 2, v.key, static_cast<size_t>(n - 1));
  }
  lock->value = v.rcval;
  return true;
}

bool noted(ControlBlock* cb, int ndx) { return cb->ndxflag[ndx] == kIndexLocked; }
// This block holds the lock of the current entry `lock` of index ndx.
bool holds(ControlBlock* cb, int ndx, const LockName& lock) {
  const HeldLockNote* note = tree_lock_note(cb, ndx);
  return noted(cb, ndx) && note && lock.same_as(*note);
}

bool takeover_with_log(int rc) { return rc == TVX_E_LOGENTRIES || rc == TVX_E_OTHERLOG; }

// Locks the current entry: its position re-established, the semaphore
// set, inside one write access.
int lock_current(ControlBlock* cb, int ndx) {
  CallerEntry keep(cb);
  int rc = begin_write_access(cb);
  if (rc) return rc;
  LockName lock;
  uint8_t key[kKeyBufferSize];
  TreeCall c{ndx, key, kHostOrder, 0, nullptr, 0};
  rc = tree_current(cb, c) != 0 || !current_lock(cb, ndx, &lock) ? TVX_E_NOCURRENT
                                                                    : set_semaphore(cb, lock.bytes, lock.value,
                                                                                    cb->userslot);
  const int e = end_write_access(cb);
  // Noted only once the lock entry is surely stored: a flag without its
  // entry would let a later msetlock give 0 for nothing.
  if (e == 0 && (rc == 0 || takeover_with_log(rc))) {
    HeldLockNote* note = tree_lock_note(cb, ndx);
    if (note) {
      std::memcpy(note->name, lock.bytes, sizeof note->name);
      note->value = lock.value;
      cb->ndxflag[ndx] = kIndexLocked;
    }
  }
  return e ? e : rc;
}

// The entry of index 49 of record `curid` is there: 0, -16 when not,
// or a find's failure.  The find keeps the held locks as they are.
int find_current_record(ControlBlock* cb, bool keep_locks) {
  uint8_t key[kKeyBufferSize] = {};
  TreeCall c{kRecordIndex, key, kHostOrder, static_cast<uint32_t>(cb->curid), nullptr, 0};
  int rc;
  if (keep_locks) {
    RefindScope refind(cb);
    rc = tree_find(cb, c);
  } else {
    rc = tree_find(cb, c);
  }
  return rc == TVX_E_FAIL || rc > 0 ? TVX_E_NOCURRENT : rc;
}

}  // namespace

int take_record_lock(ControlBlock* cb, int ndx) {
  if (!semaphores_kept(cb)) {
    cb->ndxflag[ndx] = kIndexLocked;
    return 0;
  }
  if (cb->refind) return 0;
  LockName lock;
  const bool on_entry = current_lock(cb, ndx, &lock);
  if (noted(cb, ndx)) {
    if (!on_entry || holds(cb, ndx, lock)) return 0;
    // The position left the entry it locked without passing a step (a
    // scan, a lookup that keeps locks): that lock goes, this one is taken.
    if (const int rc = clear_record_lock(cb, ndx)) return rc;
  }
  if (!on_entry) return TVX_E_NOCURRENT;
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  return lock_current(cb, ndx);
}

int test_record_lock(ControlBlock* cb, int ndx) {
  LockName lock;
  if (!current_lock(cb, ndx, &lock)) return TVX_E_NOCURRENT;
  if (!semaphores_kept(cb)) return cb->ndxflag[ndx] != kIndexUnlocked ? TVX_E_HELDBYME : TVX_E_FREE;
  if (holds(cb, ndx, lock)) return TVX_E_HELDBYME;
  return test_semaphore(cb, lock.bytes, lock.value, cb->userslot);
}

int clear_record_lock(ControlBlock* cb, int ndx) {
  if (!semaphores_kept(cb)) {
    cb->ndxflag[ndx] = kIndexUnlocked;
    return 0;
  }
  if (cb->refind) return 0;
  if (!noted(cb, ndx)) {
    const int rc = test_record_lock(cb, ndx);
    return rc == TVX_E_FREE ? 0 : rc;
  }
  const HeldLockNote* note = tree_lock_note(cb, ndx);
  int rc = note ? clear_semaphore(cb, note->name, note->value, cb->userslot) : 0;
  // A lock entry that is gone (or that another opener took over after
  // finding this one's slot free) is no longer this block's to hold.
  if (rc == TVX_E_FAIL || rc > 0 || rc == TVX_E_HELD) rc = 0;
  if (rc == 0) cb->ndxflag[ndx] = kIndexUnlocked;
  return rc;
}

int release_record_lock(ControlBlock* cb, int ndx) {
  // A re-find of the current entry keeps the lock on it.
  if (cb->refind) return 0;
  return cb->ndxflag[ndx] != kIndexUnlocked ? clear_record_lock(cb, ndx) : 0;
}

int set_data_record_lock(ControlBlock* cb) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  CallerEntry keep(cb);
  int rc = begin_write_access(cb);
  if (rc) return rc;
  // The lookup releases a lock held on another record; it moves to this one.
  rc = find_current_record(cb, false);
  if (rc == 0) rc = take_record_lock(cb, kRecordIndex);
  cb->lockedid = rc == 0 || takeover_with_log(rc) ? cb->curid : -1;
  const int e = end_write_access(cb);
  return e ? e : rc;
}

int test_data_record_lock(ControlBlock* cb) {
  CallerEntry keep(cb);
  // The record is looked up each time, so that the test is of record
  // `curid` wherever index 49's position went since; the lookup never
  // releases a lock held on another record.
  int rc = begin_read_access(cb);
  if (rc) return rc;
  rc = find_current_record(cb, true);
  const int e = end_read_access(cb);
  if (e) return e;
  return rc ? rc : test_record_lock(cb, kRecordIndex);
}

int clear_data_record_lock(ControlBlock* cb) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  const int rc = clear_record_lock(cb, kRecordIndex);
  cb->lockedid = -1;
  return rc;
}

void release_held_record_locks(ControlBlock* cb) {
  for (int ndx = kMinIndex; ndx <= kMaxIndex; ndx++)
    if (cb->ndxflag[ndx] != kIndexUnlocked) clear_record_lock(cb, ndx);
}

}  // namespace tvx
