// leaf_reinsert.h - putting the entries of one leaf of an old file into
// a new file.
//
// The old leaf is not trusted: its count must be one a node can hold
// (290 at most), and each entry is used only when it lies wholly inside
// the node, names an index 1..50, has a nonzero length, and holds a key
// of the new file's key type for that index that ends inside the entry
// with a fragment behind it that fits the room of one entry (244 bytes of
// key and fragment).  The first entry that fails
// ends the leaf with -30 (the entries before it stay inserted).
//
// The old and the new file have one byte order, so an entry goes across
// as it is stored.  Each is put at its place in the new file; an entry
// equal in index, key, record value and fragment number to one already
// there replaces it, so a leaf met twice (a split torn by a crash leaves
// the same entries in two leaves) is stored once.  Entries of index 46
// (the old file's bookkeeping keys) and index 50 (locks whose owners hold
// no slot in the new file) are left out.
#ifndef TARVEX_MAINT_LEAF_REINSERT_H
#define TARVEX_MAINT_LEAF_REINSERT_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Inserts the entries of `node` (2048 bytes, node header in host order)
// into the file of `dst`, inside the write access the caller holds.  0,
// -30 for a damaged leaf, or the insert's failure (given at once).
int reinsert_leaf(ControlBlock* dst, const uint8_t* node);

}  // namespace tvx

#endif  // TARVEX_MAINT_LEAF_REINSERT_H
