// node_table.h - the addresses of a node's entries, collected in one pass.
//
// Entries have variable length and no slot table, so every search and step
// first needs the offset of each entry.  The table is collected once per
// node content and checked on the way: a node is damaged (count -1) when
// its level, count (at most 290) or free bytes are impossible, when an
// entry is shorter than its kind allows, names no index 1..50, or runs past
// the used area, or when the entries do not end exactly where `free` says.
// A table never points outside the node.
//
// A table is kept for an image while the image holds the same node (same
// tags) and nothing changed it: the tree code reports every in-place change
// with image_changed(), and every call of the engine starts with
// forget_entry_tables(), since code outside the engine may fill or change
// the images between calls.
#ifndef TARVEX_BTREE_NODE_TABLE_H
#define TARVEX_BTREE_NODE_TABLE_H

#include <cstdint>

#include "btree/node_format.h"
#include "cache/node_image.h"

namespace tvx {

struct EntryTable {
  int count;                          // entries; -1 = the node is damaged
  uint16_t off[kMaxEntries + 1];      // entry offsets; off[count] is the end slot
};

// Collects the table of the node bytes `node` (2048 bytes, header in host
// order) into t.
void collect_entry_table(const uint8_t* node, EntryTable* t);
// The entry table of the node held in `img`.
const EntryTable& entry_table(const NodeImage* img);
// The node bytes of `img` changed in place.
void image_changed(const NodeImage* img);
// Every kept table is dropped (start of an engine call).
void forget_entry_tables();

}  // namespace tvx

#endif  // TARVEX_BTREE_NODE_TABLE_H
