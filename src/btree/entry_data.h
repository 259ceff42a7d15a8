// entry_data.h - changing the current entry's data.
//
// The entry is replaced with the new data under the same key and record
// value, and the index's position stays on it.  In a shared file the
// change needs the entry's record lock (or `nolockchk`).
#ifndef TARVEX_BTREE_ENTRY_DATA_H
#define TARVEX_BTREE_ENTRY_DATA_H

#include "btree/btree.h"
#include "tarvex.h"

namespace tvx {

// Replaces the data of index c.ndx's current entry by the call's `data`
// and `datalen`: 0, -1 no current entry, -107 no record lock, or the
// insert's failure.
int change_current(ControlBlock* cb, TreeCall& c);

}  // namespace tvx

#endif  // TARVEX_BTREE_ENTRY_DATA_H
