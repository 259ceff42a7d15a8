/*
 * Edits a node's packed entries in place, keeping `free` and `count` in step with the bytes. Both
 * edits end with image_changed, so offsets taken from entry_table before an edit must be fetched
 * again.
 */
#include "btree/node_edit.h"

#include <cstring>

#include "cache/image_table.h"
#include "format/entry.h"

namespace tvx {

void insert_entry_at(NodeImage* img, int at, const uint8_t* e) {
  NodeHeader* h = img->header();
  const int size = entry_size(e);
  const int used_end = static_cast<int>(kNodeSize) - h->free;
  // `e` must lie outside the bytes moved here, because it is copied only after the move.
  std::memmove(img->node + at + size, img->node + at, static_cast<size_t>(used_end - at));
  std::memcpy(img->node + at, e, static_cast<size_t>(size));
  h->free = static_cast<int16_t>(h->free - size);
  h->count++;
  image_changed(img);
}

void remove_entry_at(NodeImage* img, int at) {
  NodeHeader* h = img->header();
  const int size = entry_size(img->node + at);
  const int used_end = static_cast<int>(kNodeSize) - h->free;
  std::memmove(img->node + at, img->node + at + size, static_cast<size_t>(used_end - at - size));
  std::memset(img->node + used_end - size, 0, static_cast<size_t>(size));
  h->free = static_cast<int16_t>(h->free + size);
  h->count--;
  image_changed(img);
}

int child_position(const ControlBlock* cb, const NodeImage* img, uint32_t child) {
  const EntryTable& t = entry_table(img);
  if (t.count < 0) return -1;
  uint32_t before = img->header()->child0;
  for (int i = 0; i <= t.count; i++) {
    // off[i] is the entry behind the reference tested: child0 gives off[0], the last entry's child
    // gives off[count].
    if (before == child) return t.off[i];
    if (i < t.count) before = static_cast<uint32_t>(child_of_entry(cb, img->node + t.off[i]));
  }
  return -1;
}

}  // namespace tvx
