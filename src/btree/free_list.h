// free_list.h - nodes for the trees: the free-node list and new nodes.
//
// The free-node list is a chain of nodes threaded through their `rightsib`
// word, headed by `freehead` and ended by -1.  A node on the list has
// child0 and leftsib 0xFFFFFFFF and level -1 (its count stays as it was).
// A node taken from the list is read through the cache into the spare
// image; a new node is `nodenext`, which then grows (the reserve of
// file_growth.h makes sure it exists on disk).
#ifndef TARVEX_BTREE_FREE_LIST_H
#define TARVEX_BTREE_FREE_LIST_H

#include <cstdint>

#include "cache/node_image.h"
#include "tarvex.h"

namespace tvx {

// A node from the free-node list, or a never-used one; -1 on failure,
// kAllocDamaged when the node named is not free (a free-list head or a
// `nodenext` that names a live node).  The header change is applied by
// the write policy (its failure fails the allocation).
constexpr int32_t kAllocDamaged = -2;
int32_t allocate_node(ControlBlock* cb);
// Puts node n (held in img) on the free-node list: marks img free, writes
// it as node n, then heads the list with it.  0, or the first failure.
int free_node(ControlBlock* cb, NodeImage* img, uint32_t n);

}  // namespace tvx

#endif  // TARVEX_BTREE_FREE_LIST_H
