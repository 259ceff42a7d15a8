// insert.h - storing an entry with its data.
//
// The data of one call is cut into fragments of at most 244 - L bytes (L
// the key's length): fragment i is a leaf entry with fragment byte i, the
// last one with bit 7 set; a call without data stores one entry with
// fragment byte 128.  At most 128 fragments (numbers 0..127) are stored;
// longer data is refused.  All fragments carry the same index, key and
// record value, so they lie next to each other; afterwards the index's
// position stands on fragment 0.
//
// Modes (the check is made on fragment 0 only):
//   1 replace   the entry (key, rcval) must exist, else -1; it is replaced
//   2 save      replaced when it exists, else inserted
//   3 unchecked (the caller made its own uniqueness test)
//   4 add       an entry equal in index, key, record value and fragment
//               number must not exist, else -1
//   5 change    as 1, for the current entry (its record lock is kept)
//
// The call's key is converted into the file's order for the work and
// handed back in the order `keyorder` gave.  A new key that is not a
// number (key types 6 and 7, or such a compound segment) is refused with
// -2 before anything changes: it would compare as smaller than every other
// key and break the index's order.
#ifndef TARVEX_BTREE_INSERT_H
#define TARVEX_BTREE_INSERT_H

#include "btree/btree.h"
#include "tarvex.h"

namespace tvx {

enum InsertMode { kInsertReplace = 1, kInsertSave = 2, kInsertUnchecked = 3, kInsertAdd = 4, kInsertChange = 5 };

// Stores the entry of the call (`ndx`, `key`, `keyorder`, `rcval`, `data`,
// `datalen`) by `mode`, inside the caller's write access.  A write that
// fails half way (-8) takes the pieces stored so far out again.
int insert_entry(ControlBlock* cb, TreeCall& c, int mode);

// True when the call's key (`ndx`, `key` in order `keyorder`) must not be
// stored because it is not a number.
bool refused_new_key(const ControlBlock* cb, const TreeCall& c);

}  // namespace tvx

#endif  // TARVEX_BTREE_INSERT_H
