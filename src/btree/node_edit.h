// node_edit.h - putting one entry into a node and taking one out.
//
// The used area runs from byte 18 to 2048 - `free`.  An insertion moves
// the bytes behind its place up by the entry's size; `free` may go
// negative, the entries then running into the image's spill area until the
// node is split.  A removal moves the bytes behind the entry down and
// clears the bytes freed at the end, so the area behind the last entry
// stays zero.
#ifndef TARVEX_BTREE_NODE_EDIT_H
#define TARVEX_BTREE_NODE_EDIT_H

#include <cstdint>

#include "cache/node_image.h"
#include "tarvex.h"

namespace tvx {

// Places entry `e` at byte offset `at` of img's node.
void insert_entry_at(NodeImage* img, int at, const uint8_t* e);
// Takes out the entry at byte offset `at`.
void remove_entry_at(NodeImage* img, int at);
// Byte offset of the entry that follows img's reference to `child` in the
// branch node (child0 first, then each entry's child); the end slot when
// the last reference is it; -1 when the node does not refer to it.
int child_position(const ControlBlock* cb, const NodeImage* img, uint32_t child);

}  // namespace tvx

#endif  // TARVEX_BTREE_NODE_EDIT_H
