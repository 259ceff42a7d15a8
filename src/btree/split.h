// split.h - placing an entry into a node and splitting overfull nodes up
// to a new root.
//
// Split of an overfull node (the entries already run into the spill
// area): threshold T = 1015 when the node has a right sibling, 2030 when
// it is the rightmost of its level.  Walking the entries with a running
// total of their sizes, the first entry whose total reaches T and all
// after it move to a new node on the right; the rest stay.  So ascending
// inserts fill the rightmost node completely and shed only the overflow,
// while a node in the middle of its level splits in halves.  The new node
// takes the old one's right link and level; in a branch its child0 is the
// child of the last kept entry (which stays, so the old node's last child
// is the same node as the new node's child0).  A branch entry made from
// the last kept entry, pointing to the new node, goes into the parent
// behind the parent's reference to the old node; a split root makes a new
// root one level up.
//
// Nodes come from the free-node list or the reserve, which is filled
// before each split (only a failure at the leaf level ends the insert).
// `path` is kept pointing at the node that holds the inserted entry (or
// separator) at each level that changed.
#ifndef TARVEX_BTREE_SPLIT_H
#define TARVEX_BTREE_SPLIT_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Inserts leaf entry e at `slot` of the leaf in the search image
// (path[0]), sets index ndx's position on it, keeps the other positions in
// step, splits as needed and writes what changed.  0 or a failure.
int place_leaf_entry(ControlBlock* cb, int ndx, const uint8_t* e, int slot);
// The node path[level] in the search image has had an entry inserted at
// byte offset `at`: splits while it overflows and writes it.
int settle_node(ControlBlock* cb, int level, int at);

}  // namespace tvx

#endif  // TARVEX_BTREE_SPLIT_H
