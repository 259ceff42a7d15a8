#include "btree/split.h"

#include "cache/node_cache.h"
#include <cstring>

#include "btree/free_list.h"
#include "btree/node_edit.h"
#include "btree/position.h"
#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "cache/node_cache.h"
#include "cache/node_image.h"
#include "format/control_block.h"
#include "format/file_header.h"
#include "format/entry.h"
#include "indexfile/file_growth.h"
#include "indexfile/header.h"

namespace tvx {
namespace {

struct SplitPoint {
  int kept;      // entries that stay
  int kept_end;  // byte offset behind the last kept entry
  int last_off;  // offset of the last kept entry
};

// Where the overfull node in img splits; false when its entries cannot be
// walked inside the image.
bool split_point(const NodeImage* img, SplitPoint* sp) {
  const NodeHeader* h = img->header();
  const int threshold = h->rightsib != kNoNode ? kSplitHalf : kSplitFull;
  const int limit = static_cast<int>(kNodeSize + kSpillSize);
  int p = kNodeHeaderSize, total = 0, last = p;
  int k = 0;
  for (; k < h->count; k++) {
    const int size = img->node[p] + 1;
    if (size < 2 || p + size > limit) return false;
    if (total + size >= threshold && k > 0) break;
    total += size;
    last = p;
    p += size;
  }
  if (k >= h->count) return false;  // nothing would move: not overfull
  sp->kept = k;
  sp->kept_end = p;
  sp->last_off = last;
  return true;
}

// Allocates a node for a split or a new root.
int new_node(ControlBlock* cb, uint32_t* n) {
  const int32_t m = allocate_node(cb);
  if (m == kAllocDamaged) return TVX_E_NODE;
  if (m < 0) return TVX_E_HEADER;
  if (static_cast<uint32_t>(m) >= cb->nodenext) return TVX_E_FREELIST;
  *n = static_cast<uint32_t>(m);
  return 0;
}

// Splits the overfull node `cur` (level `level`) held in the search image.
// On return the separator for the parent is in sep; *at is moved to the
// new node when the entry it marks went there.
int split_node(ControlBlock* cb, uint32_t cur, int level, int* at, uint8_t* sep) {
  // The reserve covers a split on every level; only the leaf level
  // depends on it (higher levels were covered by the same reserve).  A
  // file that cannot grow further is no failure there, but a failed write
  // or flush is.
  const int grown = reserve_nodes(cb);
  if (grown && (level == 0 || cb->nodesize < kMaxNodes)) return grown;
  if (grown) cb->oserr = 0;  // not the fragment loop's signal to stop
  uint32_t m;
  int rc = new_node(cb, &m);
  if (rc) return rc;
  NodeImage* img = &search_image();
  NodeHeader* h = img->header();
  SplitPoint sp;
  if (!split_point(img, &sp)) return TVX_E_NODE;
  const uint8_t* last = img->node + sp.last_off;
  const int keylen = stored_key_length(cb, last, level > 0);
  if (keylen < 0) return TVX_E_NODE;
  const int used_end = static_cast<int>(kNodeSize) - h->free;
  const int moved = used_end - sp.kept_end;

  NodeImage* right = &g_spare_image;
  make_empty_node(right, h->level, level > 0 ? static_cast<uint32_t>(child_of_entry(cb, last)) : 0);
  image_changed(right);
  NodeHeader* rh = right->header();
  std::memcpy(right->node + kNodeHeaderSize, img->node + sp.kept_end, static_cast<size_t>(moved));
  rh->count = static_cast<int16_t>(h->count - sp.kept);
  rh->free = static_cast<int16_t>(kEmptyNodeFree - moved);
  rh->rightsib = h->rightsib;
  rh->leftsib = cur;
  make_branch_entry(cb, last, keylen, m, sep);

  const uint32_t old_right = h->rightsib;
  h->count = static_cast<int16_t>(sp.kept);
  h->free = static_cast<int16_t>(kNodeSize - sp.kept_end);
  h->rightsib = m;
  std::memset(img->node + sp.kept_end, 0, kNodeSize + kSpillSize - sp.kept_end);
  image_changed(img);
  if (level == 0) move_positions_after_split(cb, static_cast<int32_t>(cur), sp.kept, static_cast<int32_t>(m));
  if (*at >= sp.kept_end) {
    *at -= sp.kept_end - static_cast<int>(kNodeHeaderSize);
    cb->path[level] = m;
  }
  if (rh->free < 0) return TVX_E_NODE;  // moved part cannot fit: damaged counts
  rc = write_tree_node(cb, right, m);
  if (rc == 0) rc = write_tree_node(cb, img, cur);
  // The new node holds entries the old one's disk copy still has: it
  // reaches the disk first, also where the old one was dirty before.
  if (rc == 0) cache_write_before(cb, m, cur);
  if (rc == 0 && old_right != kNoNode) {
    rc = read_tree_node_in_change(cb, right, old_right);
    if (rc == 0) {
      right->header()->leftsib = m;
      rc = write_tree_node(cb, right, old_right);
    }
  }
  return rc;
}

}  // namespace

int settle_node(ControlBlock* cb, int level, int at) {
  NodeImage* img = &search_image();
  uint32_t cur = cb->path[level];
  uint8_t sep[kKeyBufferSize];
  uint32_t new_height = 0;  // a new root, recorded once it is written
  // A leaf that needs no split is all the change touches.
  const bool alone = level == 0 && img->header()->free >= 0;
  while (img->header()->free < 0) {
    int rc = split_node(cb, cur, level, &at, sep);
    if (rc) return rc;
    const uint32_t height = current_height(cb);
    if (level + 1 >= static_cast<int>(height)) {
      if (height >= kMaxHeight) return TVX_E_NODE;
      uint32_t root;
      rc = new_node(cb, &root);
      if (rc) return rc;
      make_empty_node(img, static_cast<int16_t>(level + 1), cur);
      img->clear_tags();
      image_changed(img);
      new_height = height + 1;
      cb->path[level + 1] = root;
    } else {
      rc = read_tree_node_in_change(cb, img, cb->path[level + 1]);
      if (rc) return rc;
      if (img->header()->level != level + 1) return TVX_E_NODE;
    }
    at = child_position(cb, img, cur);
    if (at < 0) return TVX_E_NODE;
    insert_entry_at(img, at, sep);
    level++;
    cur = cb->path[level];
  }
  int rc;
  {
    const WritingWhole whole(cb, alone);
    rc = write_tree_node(cb, img, cur);
  }
  // The header names the new root only once the root is written.
  if (rc == 0 && new_height) rc = set_current_root(cb, cur, new_height);
  if (level > 0) cb->hdrdirty = 1;
  return rc;
}

int place_leaf_entry(ControlBlock* cb, int ndx, const uint8_t* e, int slot) {
  const EntryTable& t = entry_table(&search_image());
  if (t.count < 0 || slot < 0 || slot > t.count) return TVX_E_NODE;
  const int at = t.off[slot];
  const uint32_t leaf = cb->path[0];
  insert_entry_at(&search_image(), at, e);
  PositionRecord* p = position_of(cb, ndx);
  p->slot = slot;
  set_position_node(cb, p, static_cast<int32_t>(leaf));
  p->posndx = ndx;
  p->orphan = 0;
  set_position_contents(cb, p, search_image().node + at);
  shift_positions_after_insert(cb, ndx, static_cast<int32_t>(leaf), slot);
  return settle_node(cb, 0, at);
}

}  // namespace tvx
