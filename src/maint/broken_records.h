// broken_records.h - records whose fragments do not make up their data.
//
// A rebuild copies leaf entries one by one, so a record whose fragments
// were damaged in the old file (a fragment lost with its leaf, a number
// or last-fragment bit changed) would come across broken.  Once every
// leaf is copied, such records are taken out of the new file whole: the
// fragments of a record (same index, key and record value, in a row) must
// be numbered 0, 1, 2, ..., only the last carry the last-fragment bit, and
// every one but the last be full.
//
// Each entry is taken out of the leaf the walk met it in, not looked up
// by its key: a damaged 32-bit key 2^31 or more from the other keys of its
// index (whose order is that of the wrapped difference) lies where no
// search leads.
#ifndef TARVEX_MAINT_BROKEN_RECORDS_H
#define TARVEX_MAINT_BROKEN_RECORDS_H

#include "tarvex.h"

namespace tvx {

// Takes the broken records out of every tree of the file of `dst`, in a
// write access of its own: 0, or the first failure.
int drop_broken_records(ControlBlock* dst);

}  // namespace tvx

#endif  // TARVEX_MAINT_BROKEN_RECORDS_H
