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
  if (k.fits(img)) return k.table;
  collect_entry_table(img->node, &k.table);
  const NodeHeader* h = img->header();
  k.img = img;
  k.owner = img->owner;
  k.handle = img->handle;
  k.nodeno = img->nodeno;
  k.level = h->level;
  k.count = h->count;
  k.free = h->free;
  k.valid = img->owner != nullptr;
  return k.table;
}

void image_changed(const NodeImage* img) {
  KeptTable& k = kept_for(img);
  if (k.img == img) k.valid = false;
}

}  // namespace tvx
