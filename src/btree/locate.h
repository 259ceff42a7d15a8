// locate.h - the descent from the root of an index's tree to the leaf
// position of a sought entry, and the loading of an entry into the block.
//
// A descent records the node it used at each level in `path` (path[0] is
// the leaf; after a move to a right sibling the sibling is recorded, so a
// split finds the reference to the node it splits in path[level + 1]) and,
// once complete, the index in `lastndx`.  It checks every child's level
// (one below its parent) and follows at most kMaxHeight levels.
//
// Append shortcut: when the search image still holds the last leaf of the
// tree (no right sibling) that the previous descent of this index ended in,
// and the sought entry lies behind all its entries, the leaf is the answer
// without a descent.
//
// What a loaded entry leaves: in the block `curentry` = its key (file
// order) and data fragment, and `fbyte`; in the call `rcval`, `datalen` =
// fragment length, `data` = the fragment inside `curentry` (null when
// empty), `key` = `curentry`, `keyorder` = the file's order.
#ifndef TARVEX_BTREE_LOCATE_H
#define TARVEX_BTREE_LOCATE_H

#include <cstdint>

#include "btree/btree.h"
#include "btree/node_search.h"
#include "btree/position.h"
#include "cache/image_table.h"
#include "format/entry.h"
#include "tarvex.h"

namespace tvx {

// The call's key converted in place into the file's order, and its
// host-order view in s (copied into buf when the view must differ), as the
// sought entry of index c.ndx.
void sought_from_call(ControlBlock* cb, TreeCall& c, uint32_t rcval, uint8_t fbyte, uint8_t* buf, SoughtEntry* s);
// The same for a key standing in the file's order (a position's curkey).
void sought_from_file_key(ControlBlock* cb, int ndx, const uint8_t* key, uint32_t rcval, uint8_t fbyte, uint8_t* buf,
                          SoughtEntry* s);

// Descends to the leaf position of s; the search image holds the leaf and
// index s.ndx's position is set (place and contents).  0, or -30 when the
// tree is damaged or a node cannot be read.
int locate(ControlBlock* cb, const SoughtEntry& s, LeafSlot* at);
// Locate without a descent, for a removal or a replacement in place (which
// need no path): when the index's position stands on the sought entry (an
// entry looked up earlier in the call, the changes since kept the position
// on it) in a leaf the cache holds, and deletes do not rebalance.  The leaf
// comes into the search image and the entry at the position is compared in
// full with the sought one: true with *at and the position set as locate
// sets them, false when anything less than an exact match is there (the
// caller locates then).  No descent happens, so `lastndx` and `path` still
// tell the last one, and a change that keeps the tree's shape leaves them
// as true as they were.
bool locate_at_position(ControlBlock* cb, const SoughtEntry& s, LeafSlot* at);

// Locate, then load: cfind's core, for index c.ndx.  Uses the call's key;
// leaves that key in host order and the call's `key` at `curentry`.  0
// exact, 1 key found with another record value, 2 next greater key, -1
// nothing at or after the sought entry, -30 damaged.  *landed, when given,
// receives the entry loaded and its key length (null and -1 when none was).
// With `walking` (a step that re-finds its place by contents) the entry
// landed on is compared with the sought one again in full: the binary
// search skips the key prefix its bounds share, so a leaf whose keys are
// out of order can steer it onto an entry that sorts before the sought
// one, which a step must not deliver (-30).
struct Landing;
int locate_and_load(ControlBlock* cb, TreeCall& c, uint32_t rcval, uint8_t fbyte, Landing* landed = nullptr,
                    bool walking = false);

// Loads the leaf entry e (see above); -30 when its key does not fit it.
// *keylen, when given, receives its stored key length.
int load_entry(ControlBlock* cb, TreeCall& c, const uint8_t* e, int* keylen = nullptr);
// The same for an entry whose stored key length is known (-30 when it is
// negative).
int load_known_entry(ControlBlock* cb, TreeCall& c, const uint8_t* e, int keylen);
// Sets p to entry `slot` of the leaf in the search image (node `leaf`):
// place, `posndx` (the entry's index, or `ndx` at the end slot), contents.
// Gives the entry's stored key length (-1 at the end slot or on damage).
int place_position(ControlBlock* cb, int ndx, PositionRecord* p, uint32_t leaf, int slot);

// The entry at `slot` of the leaf in the search image, or null (end slot,
// slot -1, damaged node).
inline uint8_t* leaf_entry(int slot) {
  const EntryTable& t = entry_table(&search_image());
  if (slot < 0 || slot >= t.count) return nullptr;
  return search_image().node + t.off[slot];
}
// The same entry, to be read only, where it lies: in the cache slot the
// search image stands for, if it does (valid until the next read of a node
// or change of the tree).
inline const uint8_t* leaf_entry_in_place(int slot) {
  const EntryTable& t = entry_table(&g_search_image);
  if (slot < 0 || slot >= t.count) return nullptr;
  return search_node() + t.off[slot];
}

}  // namespace tvx

#endif  // TARVEX_BTREE_LOCATE_H
