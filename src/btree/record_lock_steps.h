// record_lock_steps.h - the record-lock steps of the tree calls.
//
// A record lock locks the current entry of an index; this ControlBlock's
// `ndxflag` byte of the index reads 'L' while it holds one, 'U' otherwise.
// The tree calls take, test and release the locks through these steps; the
// locks themselves belong to the layer above (src/multiuser/record_locks.cc
// defines the steps), which keeps them as entries of the lock index.
#ifndef TARVEX_BTREE_RECORD_LOCK_STEPS_H
#define TARVEX_BTREE_RECORD_LOCK_STEPS_H

#include "format/control_block.h"
#include "tarvex.h"

namespace tvx {

// Releases the index's record lock (a navigation or an insert leaves the
// current entry): 0 or a failure.
int release_record_lock(ControlBlock* cb, int ndx);
// -106 free, -105 held by this block, -104 held by another opener.
int test_record_lock(ControlBlock* cb, int ndx);
// Locks the index's current entry for this block: 0 or a failure.
int take_record_lock(ControlBlock* cb, int ndx);
// Releases the index's record lock: 0 or a failure.
int clear_record_lock(ControlBlock* cb, int ndx);

// This block holds the record lock of the index's current entry.
inline bool record_lock_noted(const ControlBlock* cb, int ndx) { return cb->ndxflag[ndx] == kIndexLocked; }
// release_record_lock when a lock may be held: nothing is held while the
// flag reads 'U'.
inline int release_record_lock_if_held(ControlBlock* cb, int ndx) {
  return cb->ndxflag[ndx] != kIndexUnlocked ? release_record_lock(cb, ndx) : 0;
}

}  // namespace tvx

#endif  // TARVEX_BTREE_RECORD_LOCK_STEPS_H
