/*
 * Collects entry tables on demand and reuses one while the image's tags and the node's header
 * figures still match.
 */
#include "cache/image_table.h"

namespace tvx {

KeptTable g_search_table;
KeptTable g_other_tables[2];

namespace {

KeptTable& kept_for(const NodeImage* img) {
  if (img == &g_search_image) return g_search_table;
  if (img == &g_spare_image) return g_other_tables[0];
  return g_other_tables[1];
}

}  // namespace

const EntryTable& collect_kept_table(const NodeImage* img) {
  KeptTable& k = kept_for(img);
  const uint8_t* bytes = img == &g_search_image ? search_node() : img->node;
  if (k.fits(img, bytes)) return k.table;
  collect_entry_table(bytes, &k.table);
  const NodeHeader* h = reinterpret_cast<const NodeHeader*>(bytes);
  k.img = img;
  k.owner = img->owner;
  k.handle = img->handle;
  k.nodeno = img->nodeno;
  k.level = h->level;
  k.count = h->count;
  k.free = h->free;
  // Without an owner there are no tags to match, so the next call collects again.
  k.valid = img->owner != nullptr;
  return k.table;
}

void image_changed(const NodeImage* img) {
  KeptTable& k = kept_for(img);
  // Several images share the last table, so one collected from another image stays valid.
  if (k.img == img) k.valid = false;
}

}  // namespace tvx
