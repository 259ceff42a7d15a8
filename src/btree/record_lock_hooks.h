// record_lock_hooks.h - the record-lock steps of the tree calls, in one
// place.
//
// A record lock locks the current entry of an index; this ControlBlock's
// `ndxflag` byte of the index reads 'L' while it holds one.  The lock
// entries themselves (semaphores in the lock index) do not exist yet, so
// no other opener's lock can ever be found: taking a lock only notes it in
// `ndxflag`, releasing only clears the note, and a test finds the lock
// either noted here (-105) or free (-106).  The semaphore layer replaces
// these bodies; the tree calls keep calling them as they are.
#ifndef TARVEX_BTREE_RECORD_LOCK_HOOKS_H
#define TARVEX_BTREE_RECORD_LOCK_HOOKS_H

#include "tarvex.h"

namespace tvx {

constexpr uint8_t kLockHeld = 'L';
constexpr uint8_t kLockFree = 'U';

// Navigation and inserts: release the index's record lock if one is held.
int release_record_lock(ControlBlock* cb, int ndx);
// -106 free, -105 held by this block, -104 held by another opener.
int test_record_lock(ControlBlock* cb, int ndx);
// Locks the index's current entry for this block: 0 or a failure.
int take_record_lock(ControlBlock* cb, int ndx);
// Releases the index's record lock: 0 or a failure.
int clear_record_lock(ControlBlock* cb, int ndx);

inline bool record_lock_noted(const ControlBlock* cb, int ndx) { return cb->ndxflag[ndx] == kLockHeld; }

}  // namespace tvx

#endif  // TARVEX_BTREE_RECORD_LOCK_HOOKS_H
