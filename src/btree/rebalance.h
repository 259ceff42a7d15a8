// rebalance.h - taking emptied nodes out of a tree (with `rebal` = 1).
//
// Nothing is merged or balanced: a node leaves the tree only when it has
// become empty.  An emptied leaf (not the root) is freed and unlinked from
// its siblings, and its reference is removed from its parent; a parent
// left without references is freed in turn, up the recorded path.  A node
// with a right sibling owns every reference but its last one (that child
// is also the sibling's child0), so a node whose only reference is that
// shared one counts as empty too.  Where a node's last entry changed, the
// separator above it is replaced (`delsep`), which may split the node that
// receives it.  A root left with a single child is replaced by that child;
// a root left with none becomes an empty leaf (height 1).
//
// Working values live in the block (`delnode`, `delparent`, `delrefs`,
// `delright`, `delleft`, `dellevel`, `delchild`, `delfix`, `delsep`) for
// the duration of one deletion; `lastndx` becomes -1 as soon as a branch
// node changes.  Positions in a freed leaf are marked to re-find their
// entries.  A parent that holds no reference to the emptied node anywhere
// along its level gives -30.
#ifndef TARVEX_BTREE_REBALANCE_H
#define TARVEX_BTREE_REBALANCE_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// The leaf `leaf` in the search image has lost entries: writes it and, when
// it became empty, takes it and its emptied ancestors out of the tree.
// `alone`: the change touched no other leaf (kWritingWhole).
int rebalance_leaf(ControlBlock* cb, uint32_t leaf, bool alone);
// What rebalance_leaf does to a leaf that kept entries, but the write: the
// working values are noted and the caller writes the leaf.  False (nothing
// done) when the leaf became empty.
bool note_kept_leaf(ControlBlock* cb, uint32_t leaf);

}  // namespace tvx

#endif  // TARVEX_BTREE_REBALANCE_H
