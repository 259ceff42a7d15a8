// data_record_locks.h - the data-record lock steps of the record calls.
//
// A data-record lock is the record lock (btree/record_lock_steps.h) of the
// record's entry in index 49: `lockedid` names the record this block
// locked, `curid` the current record.  The record calls test, take and
// release it only through these steps.  The lookups of the record calls
// set `refind`, under which the lock calls do nothing; these steps clear
// it while they run, so the lock work really happens.
#ifndef TARVEX_DATAFILE_DATA_RECORD_LOCKS_H
#define TARVEX_DATAFILE_DATA_RECORD_LOCKS_H

#include "tarvex.h"

namespace tvx {

// The current record is locked by this opener: -105; -106 free, -104
// held by another opener, -16 no such record, or a failure.  A lock this
// block holds on another record is released first; index 49's position
// is left on record `curid`.
int test_current_record_lock(ControlBlock* cb);
// Releases a lock this block holds on a record other than the current
// one: 0 or the failure; `lockedid` becomes -1.  When no lock is held
// any more (a step or an add on index 49 gave it up) only `lockedid` goes.
int release_other_record_lock(ControlBlock* cb);
// A lookup of cidfind or dseq on index ndx leaves the index's current
// entry, and with it the record lock held there (on index 49: the data-
// record lock, so `lockedid` becomes -1).  The lock goes before read
// access opens: giving it up takes write access, which a reader must not
// wait for while it holds its read access.  0 or the failure.
int release_before_lookup(ControlBlock* cb, int ndx);
// Locks / unlocks the record index 49's position stands on (just found):
// 0, -104 held by another opener, or a failure.
int lock_found_record(ControlBlock* cb);
int unlock_found_record(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_DATAFILE_DATA_RECORD_LOCKS_H
