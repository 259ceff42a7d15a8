// key_type_change.h - giving empty indexes of an open file other key types
// and installing the caller's segment tables of compound keys (cchgndx).
//
// The key types live in the file's header; an index that holds entries
// keeps its type (its entries are ordered by it).  The change is made in
// one write access, so that other openers see it at their next access and
// a file with the write-in-progress marker is left clean.  A list whose
// every descriptor repeats its index's present type changes nothing in the
// file and only installs the tables.
#ifndef TARVEX_MAINT_KEY_TYPE_CHANGE_H
#define TARVEX_MAINT_KEY_TYPE_CHANGE_H

#include "tarvex.h"

namespace tvx {

// Runs the descriptors `kd` (TvxKeyDesc, ended by ndx 0, at most 52) on
// the open file of `cb`: 0; -35 no list, or a key type above 20 or of
// 11..15; -27 an index above 45; -36 an index whose type would change
// holds entries; -37 a bad segment table, or a compound key (8) without
// one; -33 a change on a file opened read-only; access and write failures.
// The first descriptor that fails gives the result and nothing changes;
// on success the descriptors' indexes get their new types and their
// tables (null included), and other indexes keep theirs.
int change_key_types(ControlBlock* cb, const TvxKeyDesc* kd);

}  // namespace tvx

#endif  // TARVEX_MAINT_KEY_TYPE_CHANGE_H
