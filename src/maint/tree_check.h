// tree_check.h - the check of an open file's trees and free-node list
// (z_bcheck's work), run inside read access; it changes nothing.
//
// Each tree (tree 0, then every tree t with a height) is walked level by
// level from its root.  The nodes a level must hold are exactly the
// children its parent level names, left to right (child0, then each
// entry's child; the last child of a branch node with a right sibling is
// that sibling's child0), so every walk is bounded by the nodes the levels
// above were read from, and a node met twice anywhere (a cycle, a shared
// child, a tree node on the free list) is a finding.  Each node reached:
//   - is a used node of the file and readable                    -201 root, -211
//   - has the level its place gives (the root: height - 1)       -201 root, -213
//   - passes the node test (node_test.h)                          -202..-207, -210
//   - links to its neighbours on the level: leftsib the node before it,
//     rightsib the node after it (-1 at the ends)                -206, -205
//   - holds only entries of indexes that `treeof` puts on this tree  -207
//   - holds entries ascending along the level, inside the bounds its
//     parents' separators give: child0 entries not above the first
//     separator, a separator's child's entries above it and not above
//     the next one                                                -208
//   - leaves: each entry follows the one before it (entry_order.h) -208, -209
// and the last entry of each tree closes its fragment chain (-214 at the
// tree's last leaf).  The free-node list is then followed from `freehead`:
// each node is a used node of the file, readable (-211), met once and in
// the free-node form (-212).  Last, the file must extend over the
// `nodesize` nodes its header names (-211 at the first node it lacks).
#ifndef TARVEX_MAINT_TREE_CHECK_H
#define TARVEX_MAINT_TREE_CHECK_H

#include "tarvex.h"

namespace tvx {

// 0 sound; -1 a finding (`chknode`, `chkcode`); a callback's `stopcode`;
// a node that cannot be read is the finding -211.  The caller holds read access
// and has cleared `chknode`, `chkcode` and `stopcode`.
int check_trees(ControlBlock* cb, TvxProgressFn callback);

}  // namespace tvx

#endif  // TARVEX_MAINT_TREE_CHECK_H
