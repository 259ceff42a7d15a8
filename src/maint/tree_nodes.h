// tree_nodes.h - the nodes of one tree, read with every link checked.
#ifndef TARVEX_MAINT_TREE_NODES_H
#define TARVEX_MAINT_TREE_NODES_H

#include <cstdint>
#include <vector>

#include "tarvex.h"

namespace tvx {

// The nodes of the tree of `root` and `height`, level by level from the
// leaves up, each level left to right (with `leaves_only` the leaves
// alone), inside an access the caller holds.  The descent along child0
// keeps to its levels (each child one below its parent; node 0, the first
// root of tree 0, may be any node once the tree grew), each level walk along rightsib stays on its level, every number
// is one the file handed out, no node is met twice, at most `nodesize`
// nodes.  0, or -30 with `chknode` and `chkcode` saying where: -201 the
// root cannot be read, -211 another node cannot be read, -213 a link or
// level that cannot be.
int collect_tree(ControlBlock* cb, uint32_t root, uint32_t height, std::vector<uint32_t>* nodes, bool leaves_only);

}  // namespace tvx

#endif  // TARVEX_MAINT_TREE_NODES_H
