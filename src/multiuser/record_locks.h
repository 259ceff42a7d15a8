// record_locks.h - record locks and data-record locks as the calls above
// the tree use them: the exported m... calls, the data layer, close.
//
// A record lock locks the current entry of an index: it is the semaphore
// (semaphores.h) named by the record-lock name of the entry, with the
// entry's record value as its value, owned by this block's slot.  The
// record-lock name of an entry of index ndx whose key is K (file byte
// order, length n by the index's key type):
//
//   byte  content
//   0     L = n, but at most 241 (a longer count would not fit a key)
//   1     ndx
//   2..   the first L - 1 bytes of K (a string key: its characters)
//
// Every process derives the same name from the same entry; keys that agree
// in those bytes share a lock (a lock may cover more than its entry, never
// less).  `ndxflag` of the index reads 'L' while this block holds a lock
// on the index, and the lock's name and value are kept with the index's
// position (btree.h, HeldLockNote): the lock is released by what it locked.
// In an exclusive file only the flag is kept.
//
// A data-record lock is the record lock of the current record's entry in
// index 49 (empty key, record id `curid`); `lockedid` names the record.
//
// The steps of the tree calls (take, test, clear, release on the current
// entry of an index) are declared in btree/record_lock_steps.h and defined
// in record_locks.cc with the semantics of msetlock, mtstlock and mclrlock;
// each runs in an access bracket of its own, nested in the caller's.
#ifndef TARVEX_MULTIUSER_RECORD_LOCKS_H
#define TARVEX_MULTIUSER_RECORD_LOCKS_H

#include "btree/record_lock_steps.h"
#include "tarvex.h"

namespace tvx {

// msetrec, mtstrec, mclrrec on an open block.
int set_data_record_lock(ControlBlock* cb);
int test_data_record_lock(ControlBlock* cb);
int clear_data_record_lock(ControlBlock* cb);

// Releases every record lock this block holds (close): failures are
// ignored, since a closed opener's locks count as gone anyway.
void release_held_record_locks(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_RECORD_LOCKS_H
