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
// tags), its header still gives the level, count and free bytes the table
// was collected from, and nothing reported a change: the tree code reports
// every in-place change with image_changed().  The search image's table
// outlives the call that collected it (a scan's next call finds its leaf's
// table ready); anything that fills that image with other bytes also
// changes or clears its tags.  The tables of the other images are dropped
// at the start of every engine call (forget_entry_tables()), since code
// outside the engine fills them between calls.
#ifndef TARVEX_BTREE_NODE_TABLE_H
#define TARVEX_BTREE_NODE_TABLE_H

#include <cstdint>

#include "btree/node_format.h"
#include "cache/node_image.h"

namespace tvx {

struct EntryTable {
  int count;                          // entries; -1 = the node is damaged
  bool strings_ok;                    // every string key was found to fit (check_string_keys)
  uint16_t off[kMaxEntries + 1];      // entry offsets; off[count] is the end slot
};

// A table kept for one image, with what it was collected from.
struct KeptTable {
  const NodeImage* img;
  ControlBlock* owner;
  uint32_t handle;
  uint32_t nodeno;
  int16_t level;
  int16_t count;
  int16_t free;
  bool valid;
  EntryTable table;

  bool fits(const NodeImage* i) const {
    const NodeHeader* h = i->header();
    return valid && img == i && i->owner && owner == i->owner && handle == i->handle && nodeno == i->nodeno &&
           level == h->level && count == h->count && free == h->free;
  }
};
extern KeptTable g_search_table;

// Collects the table of the node bytes `node` (2048 bytes, header in host
// order) into t.
void collect_entry_table(const uint8_t* node, EntryTable* t);
// Sets t->strings_ok when every entry of a string-keyed index (by cb's key
// types) holds a key whose terminator lies inside the entry's key room and,
// in a branch, ends it: the checks a search makes at every comparison, made
// once for a table that many searches use.
void check_string_keys(const ControlBlock* cb, const uint8_t* node, EntryTable* t);
// The entry table of the node held in `img` (collected when none is kept).
const EntryTable& collect_kept_table(const NodeImage* img);
inline const EntryTable& entry_table(const NodeImage* img) {
  if (g_search_table.fits(img)) return g_search_table.table;
  return collect_kept_table(img);
}
// The node bytes of `img` changed in place.
void image_changed(const NodeImage* img);
// The tables of every image but the search image are dropped (start of an
// engine call).
void forget_entry_tables();

}  // namespace tvx

#endif  // TARVEX_BTREE_NODE_TABLE_H
