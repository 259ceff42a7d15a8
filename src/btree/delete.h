// delete.h - removing an entry with all its data fragments.
//
// The fragments of an entry are removed from the position on, across
// leaves when they continue into the next one; each removal keeps the
// positions in the leaf in step (the deleting index's position is marked
// deleted and designates the entry before the removed one).  A changed
// leaf is written, or with `rebal` = 1 handed to the rebalancing, which
// frees it when it became empty.  Afterwards the deleting index's position
// designates the entry before the removed one with `deleted` set, so the
// next step forwards gives the entry after it and the next step backwards
// the entry before it, whatever nodes the rebalancing freed.
#ifndef TARVEX_BTREE_DELETE_H
#define TARVEX_BTREE_DELETE_H

#include "btree/btree.h"
#include "tarvex.h"

namespace tvx {

// Removes the entry at index ndx's position (its leaf in the search
// image).  0, 1 when the removal went on into another leaf, or a failure.
// With `write_pending`, a removal that stays in one leaf which keeps
// entries may leave that leaf's write to the caller, who changes and
// writes the same leaf next (*write_pending tells; see
// cache_write_can_wait).
int delete_at_position(ControlBlock* cb, int ndx, bool* write_pending = nullptr);
// After a removal that changed the tree (`lastndx` no longer ndx), puts
// the deleting index's position back in front of the removed entry's place
// by a new descent.  0 or -30.
int reposition_after_delete(ControlBlock* cb, int ndx);
// Deletes the call's entry (`key` in `keyorder`, `rcval`, index `ndx`)
// with all its fragments: 0, -1 not found, -4, -30.  The key goes back in
// the order it came; the entry found stays loaded (`rcval`, `datalen`).
int delete_by_key(ControlBlock* cb, TreeCall& c);

}  // namespace tvx

#endif  // TARVEX_BTREE_DELETE_H
