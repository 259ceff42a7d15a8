// image_table.h - the entry tables kept for the node images.
//
// A node's entry table (format/entry_table.h) is collected once per node
// content.  A table is kept for an image while the image holds the same
// node (same tags), its header still gives the level, count and free bytes
// the table was collected from, and nothing reported a change: the tree
// code reports every in-place change with image_changed().  The search
// image's table outlives the call that collected it (a scan's next call
// finds its leaf's table ready); anything that fills that image with other
// bytes also changes or clears its tags.  The tables of the other images
// are dropped at the start of every engine call (forget_entry_tables()),
// since code outside the engine fills them between calls.  While the search
// image stands for a cache slot, its table is that of the slot's bytes,
// which it keeps when the bytes are copied in.
#ifndef TARVEX_CACHE_IMAGE_TABLE_H
#define TARVEX_CACHE_IMAGE_TABLE_H

#include <cstdint>

#include "cache/node_image.h"
#include "format/entry_table.h"
#include "format/node_format.h"

namespace tvx {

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

  // `bytes`: the node bytes the image holds or stands for.
  bool fits(const NodeImage* i, const uint8_t* bytes) const {
    const NodeHeader* h = reinterpret_cast<const NodeHeader*>(bytes);
    return valid && img == i && i->owner && owner == i->owner && handle == i->handle && nodeno == i->nodeno &&
           level == h->level && count == h->count && free == h->free;
  }
};
extern KeptTable g_search_table;
// The spare image's table, and one shared by every other image.
extern KeptTable g_other_tables[2];

// The entry table of the node held in `img` (collected when none is kept);
// for the search image, of the slot it stands for when it does.
const EntryTable& collect_kept_table(const NodeImage* img);
inline const EntryTable& entry_table(const NodeImage* img) {
  if (img == &g_search_image && g_search_table.fits(img, search_node())) return g_search_table.table;
  return collect_kept_table(img);
}
// The node bytes of `img` changed in place.
void image_changed(const NodeImage* img);
// The tables of every image but the search image are dropped (start of an
// engine call).
inline void forget_entry_tables() {
  g_other_tables[0].valid = false;
  g_other_tables[1].valid = false;
}

}  // namespace tvx

#endif  // TARVEX_CACHE_IMAGE_TABLE_H
