// node_search.h - the order of entries and the search inside one node.
//
// Order: index number (unsigned byte), then the key by the index's key
// type in host order (replaced during find-first/find-last: `findmode` -1
// makes every entry of the index greater, +1 smaller), then the record
// value (sign of the wrapping difference), then the fragment number (bit 7
// of the fragment byte takes no part).  A missing entry (end slot) has
// index number 0.  Every comparison leaves `cmpkey` (index and key alone)
// and `cmpfull` (-1, 0, +1 for the whole order) in the block.
//
// Both searches binary-search the entry table for the first entry not
// smaller than the sought one, starting at the last entry so that an
// append is placed after one comparison.  A damaged node or a stored key
// that does not fit its entry fails the search.
#ifndef TARVEX_BTREE_NODE_SEARCH_H
#define TARVEX_BTREE_NODE_SEARCH_H

#include <cstdint>

#include "cache/node_cache.h"
#include "cache/node_image.h"
#include "tarvex.h"

namespace tvx {

struct SoughtEntry {
  int ndx;
  const uint8_t* key;  // host order
  uint32_t rcval;
  uint8_t fbyte;
  int keylen = -1;  // bytes of `key` (its terminator included); -1 unknown
};

// Compares entry `e` (null: missing) with the sought entry; sets `cmpkey`
// and `cmpfull` and gives `cmpfull`.  *damaged is set when e's key does
// not fit the entry.
int compare_entry(ControlBlock* cb, const uint8_t* e, bool branch, const SoughtEntry& s, bool* damaged);

// The child to descend to from the branch node seen in *v for img (node
// *node).  When the sought entry is greater than every entry and the node
// has a right sibling, the sibling is read for img (a view in *v) and
// searched, and *node follows.  -1 on a damaged node or a failed read.
// The view's child hint is set for the read of the child.
int32_t branch_search(ControlBlock* cb, NodeImage* img, NodeView* v, const SoughtEntry& s, uint32_t* node);

struct LeafSlot {
  int slot;         // entry number; `count` for the end slot
  const uint8_t* entry;  // the entry, or the end slot (read only)
  int keylen = -1;  // the entry's stored key length once locate placed the position (-1 unknown)
};
// The position of the sought entry in the leaf in img; false on damage.
bool leaf_search(ControlBlock* cb, NodeImage* img, const SoughtEntry& s, LeafSlot* out);

}  // namespace tvx

#endif  // TARVEX_BTREE_NODE_SEARCH_H
