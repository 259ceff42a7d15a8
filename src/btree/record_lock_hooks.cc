#include "btree/record_lock_hooks.h"

namespace tvx {

int release_record_lock(ControlBlock* cb, int ndx) {
  // A re-find of the current entry keeps the lock on it.
  if (cb->refind) return 0;
  return cb->ndxflag[ndx] != kLockFree ? clear_record_lock(cb, ndx) : 0;
}

int test_record_lock(ControlBlock* cb, int ndx) {
  return record_lock_noted(cb, ndx) ? TVX_E_HELDBYME : TVX_E_FREE;
}

int take_record_lock(ControlBlock* cb, int ndx) {
  cb->ndxflag[ndx] = kLockHeld;
  return 0;
}

int clear_record_lock(ControlBlock* cb, int ndx) {
  cb->ndxflag[ndx] = kLockFree;
  return 0;
}

}  // namespace tvx
