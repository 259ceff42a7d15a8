// record_locks.cc - record locks on the current entry of an index, as the
// tree calls take, test and release them (btree/record_lock_steps.h).
//
// The lock entries themselves (semaphores in the lock index, index 50) do
// not exist yet, so no other opener's lock can ever be found: taking a
// lock only notes it in `ndxflag`, releasing only clears the note, and a
// test finds the lock either noted here (-105) or free (-106).
#include "btree/record_lock_steps.h"

namespace tvx {

int release_record_lock(ControlBlock* cb, int ndx) {
  // A re-find of the current entry keeps the lock on it.
  if (cb->refind) return 0;
  return cb->ndxflag[ndx] != kIndexUnlocked ? clear_record_lock(cb, ndx) : 0;
}

int test_record_lock(ControlBlock* cb, int ndx) {
  return record_lock_noted(cb, ndx) ? TVX_E_HELDBYME : TVX_E_FREE;
}

int take_record_lock(ControlBlock* cb, int ndx) {
  cb->ndxflag[ndx] = kIndexLocked;
  return 0;
}

int clear_record_lock(ControlBlock* cb, int ndx) {
  cb->ndxflag[ndx] = kIndexUnlocked;
  return 0;
}

}  // namespace tvx
