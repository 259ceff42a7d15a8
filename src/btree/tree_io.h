// tree_io.h - nodes and roots as the tree code sees them.
//
// Every node the tree code follows comes from a child number, a sibling
// link or a root; numbers the file never handed out (at or beyond
// `nodenext`) are damage and are refused before anything is read.
//
// Tree of an index: `treeof` gives index k's tree t (0..50).  Tree 0's root
// and height are `root0`/`height0`, tree t's `roots[t-1]`/`heights[t-1]`.
// The lookup records t in `curtree` for the later steps of the same call
// (new root, height change).
#ifndef TARVEX_BTREE_TREE_IO_H
#define TARVEX_BTREE_TREE_IO_H

#include <cstdint>

#include "cache/node_cache.h"
#include "cache/node_image.h"
#include "tarvex.h"

namespace tvx {

// Reads node n into img (-30 for a number beyond the used nodes, else the
// cache's result).
int read_tree_node(ControlBlock* cb, NodeImage* img, uint32_t n);
// The same read inside a tree change already under way (the neighbour a
// split relinks, the parent it adds to, the nodes a rebalance merges, the
// next leaf of an entry being removed): a failure stops the change half
// made, so the block enters its error state as after a failed write.
int read_tree_node_in_change(ControlBlock* cb, NodeImage* img, uint32_t n);
// Reads node n for a descent's search (see cache_view_node): the same
// check of the number, then the cache's view of it.
int read_tree_view(ControlBlock* cb, NodeImage* img, uint32_t n, bool in_slot, NodeView* v);
// Stores img as node n through the cache.
int write_tree_node(ControlBlock* cb, NodeImage* img, uint32_t n);

// Looks up the tree of index `ndx`; false when its number or height is
// impossible.
bool tree_root(ControlBlock* cb, int ndx, uint32_t* root, uint32_t* height);
// Root and height of the current tree.
uint32_t current_root(const ControlBlock* cb);
// Records a new root and height of the current tree and applies the
// header change rule (header_changed).
int set_current_root(ControlBlock* cb, uint32_t root, uint32_t height);

// Node n may be followed: a number the file handed out.
inline bool node_in_file(const ControlBlock* cb, uint32_t n) { return n < cb->nodenext; }

}  // namespace tvx

#endif  // TARVEX_BTREE_TREE_IO_H
