/*
 * Walks a node's variable-length entries into a table of offsets and keeps such tables for reuse.
 * collect_kept_table returns the kept table while it fits the image; otherwise it walks the node
 * again and records the tags and header values that `fits` compares. Images other than the search
 * and spare ones share one table, so a returned reference holds only until another of them is
 * collected.
 */
#include "btree/node_table.h"

#include "indexfile/keys.h"

namespace tvx {

KeptTable g_search_table;

namespace {

// The spare image's table, and one shared by every other image; the
// search image's is g_search_table.
KeptTable g_kept[2];

KeptTable& kept_for(const NodeImage* img) {
  if (img == &g_search_image) return g_search_table;
  if (img == &g_spare_image) return g_kept[0];
  return g_kept[1];
}

}  // namespace

void collect_entry_table(const uint8_t* n, EntryTable* t) {
  const NodeHeader* h = reinterpret_cast<const NodeHeader*>(n);
  // Stays -1 until the walk ends exactly at the used end, so every early return reports damage.
  t->count = -1;
  t->strings_ok = false;
  if (h->level < 0 || h->count < 0 || h->count > kMaxEntries || h->free < 0 || h->free > kEmptyNodeFree) return;
  const int used_end = static_cast<int>(kNodeSize) - h->free;
  const int min_len = h->level == 0 ? kLeafOverhead : kBranchOverhead;
  const int count = h->count;
  uint16_t* off = t->off;
  int p = kNodeHeaderSize;
  for (int i = 0; i < count; i++) {
    if (p >= used_end) return;
    // The length byte does not count itself: length 30 at offset 18 puts the next entry at 49.
    const int len = n[p];
    // An entry that fits holds at least its length and index bytes.
    if (len < min_len || p + len + 1 > used_end) return;
    const int ndx = n[p + 1];
    if (ndx < kMinIndex || ndx > kMaxIndex) return;
    off[i] = static_cast<uint16_t>(p);
    p += len + 1;
  }
  if (p != used_end) return;
  off[count] = static_cast<uint16_t>(p);
  t->count = count;
}

void check_string_keys(const ControlBlock* cb, const uint8_t* n, EntryTable* t) {
  t->strings_ok = false;
  // Without a block the key types are unknown; the flag stays false and searches check each key
  // themselves.
  if (!cb || t->count < 0) return;
  const bool branch = reinterpret_cast<const NodeHeader*>(n)->level > 0;
  const int overhead = branch ? kBranchOverhead : kLeafOverhead;
  for (int i = 0; i < t->count; i++) {
    const uint8_t* e = n + t->off[i];
    if (key_code(cb->keytypes[e[offsetof(EntryHeader, ndx)]]) != TVX_KEY_STRING) continue;
    const int avail = e[0] - overhead;
    const int len = bounded_string_length(e + kEntryKeyOffset, avail);
    if (len < 0 || (branch && len != avail)) return;
  }
  t->strings_ok = true;
}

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
  // Without an owner the table serves this call only.
  k.valid = img->owner != nullptr;
  return k.table;
}

void image_changed(const NodeImage* img) {
  KeptTable& k = kept_for(img);
  // The shared table may belong to another image, which this change leaves valid.
  if (k.img == img) k.valid = false;
}

void forget_entry_tables() {
  for (KeptTable& k : g_kept) k.valid = false;
}

}  // namespace tvx
