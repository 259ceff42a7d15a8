#include "btree/locate.h"

#include <cstring>

#include "btree/call_key.h"
#include "btree/refind.h"
#include "btree/step.h"
#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "cache/node_cache.h"
#include "format/keys.h"
#include "indexfile/header.h"

namespace tvx {
namespace {

bool append_shortcut(ControlBlock* cb, const SoughtEntry& s, LeafSlot* at) {
  const NodeImage& img = g_search_image;
  const NodeHeader* h = reinterpret_cast<const NodeHeader*>(search_node());
  if (cb->lastndx != s.ndx || !img.holds(cb, cb->path[0]) || h->level != 0 || h->rightsib != kNoNode ||
      h->count < 1)
    return false;
  LeafSlot found;
  if (!leaf_search(cb, &g_search_image, s, &found) || found.slot != h->count) return false;
  *at = found;
  return true;
}

// Where the last locate of any index ended: an exact hit of the sought
// entry at `slot` of leaf `leaf`, or not.
struct LastLanding {
  const ControlBlock* cb = nullptr;
  int ndx = 0;
  uint32_t leaf = 0;
  int slot = -1;
  bool exact = false;
};
LastLanding g_last_landing;

// Find-again shortcut: the last locate (a descent of this index) hit its
// sought entry exactly, and the same entry is sought again while the
// search image still holds that leaf, the index's position still stands on
// it at the same slot and nothing else located since (a record read and
// then changed by the next call).  The entry there is compared in full
// with the sought one; anything less than an exact match descends.  The
// descent would end at the same leaf and slot and leave the same search
// state: the path and `foundndx` of the last descent, and the exact
// comparison in `cmpkey`/`cmpfull`.  (A walk that moved the position, or a
// damaged leaf a walk met, never qualifies: only a descent sets the
// landing.)
bool found_again(ControlBlock* cb, const SoughtEntry& s, LeafSlot* at) {
  const LastLanding& l = g_last_landing;
  if (!l.exact || l.cb != cb || l.ndx != s.ndx || cb->lastndx != s.ndx || l.leaf != cb->path[0] ||
      !g_search_image.holds(cb, l.leaf))
    return false;
  const PositionRecord* p = existing_position(cb, s.ndx);
  if (!p || p->posndx != s.ndx || p->deleted || needs_refind(cb, p) || p->rcval != s.rcval || p->slot != l.slot ||
      p->ndenum != static_cast<int32_t>(l.leaf))
    return false;
  // Only a leaf whose entry table is at hand: collecting one costs what
  // the descent would.
  if (!g_search_table.fits(&g_search_image, search_node()) ||
      reinterpret_cast<const NodeHeader*>(search_node())->level != 0)
    return false;
  const uint8_t* e = leaf_entry_in_place(l.slot);
  if (!e) return false;
  bool damaged = false;
  if (compare_entry(cb, e, false, s, &damaged) != 0 || damaged) return false;
  uint32_t root, height;
  if (!tree_root(cb, s.ndx, &root, &height)) return false;
  at->slot = l.slot;
  at->entry = e;
  return true;
}

int level_of(const NodeView& v) { return reinterpret_cast<const NodeHeader*>(v.node)->level; }

// A descent that stops leaves the search image holding the node it
// stopped at, as if every level had been read into it.
int stop_descent(NodeView* v) {
  cache_settle_view(&g_search_image, v);
  return TVX_E_NODE;
}

// The branch levels are searched where the cache keeps them; the leaf is
// copied into the search image.  (Searched in its slot, a leaf read from
// memory the processor's caches do not hold costs more than the copy: the
// walk that collects its entry table waits for each line in turn, while the
// copy streams them.)
int descend(ControlBlock* cb, const SoughtEntry& s, LeafSlot* at) {
  cb->foundndx = static_cast<uint32_t>(s.ndx);
  uint32_t node, height;
  if (!tree_root(cb, s.ndx, &node, &height)) return TVX_E_NODE;
  int level = static_cast<int>(height) - 1;
  NodeView v;
  if (read_tree_view(cb, &g_search_image, node, level > 0, &v) != 0) return stop_descent(&v);
  if (level_of(v) != level) return stop_descent(&v);
  while (level > 0) {
    const int32_t child = branch_search(cb, &g_search_image, &v, s, &node);
    cb->path[level] = node;
    if (child < 0 || read_tree_view(cb, &g_search_image, static_cast<uint32_t>(child), level > 1, &v) != 0)
      return stop_descent(&v);
    level--;
    if (level_of(v) != level) return stop_descent(&v);
    node = static_cast<uint32_t>(child);
  }
  cb->path[0] = node;
  cache_keep_view(&g_search_image, &v);
  return leaf_search(cb, &g_search_image, s, at) ? 0 : TVX_E_NODE;
}

}  // namespace

void sought_from_call(ControlBlock* cb, TreeCall& c, uint32_t rcval, uint8_t fbyte, uint8_t* buf, SoughtEntry* s) {
  convert_call_key(cb, c, file_order(cb));
  const int ndx = c.ndx;
  const uint8_t* key = static_cast<const uint8_t*>(c.key);
  s->ndx = ndx;
  s->keylen = key_length(cb->keytypes[ndx], key);
  s->key = host_order_key(cb, ndx, key, s->keylen, file_order(cb), buf);
  s->rcval = rcval;
  s->fbyte = fbyte;
}

void sought_from_file_key(ControlBlock* cb, int ndx, const uint8_t* key, uint32_t rcval, uint8_t fbyte, uint8_t* buf,
                          SoughtEntry* s) {
  s->ndx = ndx;
  s->keylen = key_length(cb->keytypes[ndx], key);
  s->key = host_order_key(cb, ndx, key, s->keylen, file_order(cb), buf);
  s->rcval = rcval;
  s->fbyte = fbyte;
}

int place_position(ControlBlock* cb, int ndx, PositionRecord* p, uint32_t leaf, int slot) {
  const uint8_t* e = leaf_entry_in_place(slot);
  p->slot = slot;
  set_position_node(cb, p, static_cast<int32_t>(leaf));
  p->posndx = e ? e[offsetof(EntryHeader, ndx)] : ndx;
  p->orphan = 0;
  if (!e) {
    set_position_contents(cb, p, nullptr);
    return -1;
  }
  const int keylen = stored_key_length(cb, e, false);
  set_position_entry(cb, p, e, keylen);
  return keylen;
}

bool locate_at_position(ControlBlock* cb, const SoughtEntry& s, LeafSlot* at) {
  if (cb->rebal == 1) return false;
  PositionRecord* p = existing_position(cb, s.ndx);
  if (!p || p->posndx != s.ndx || p->deleted || needs_refind(cb, p) || p->rcval != s.rcval ||
      fragment_number(p->dbyte) != 0 || p->ndenum < 0)
    return false;
  const uint32_t leaf = static_cast<uint32_t>(p->ndenum);
  if (!g_search_image.holds(cb, leaf) &&
      (!node_in_file(cb, leaf) || !cache_holds(cb, leaf) || read_tree_node(cb, &g_search_image, leaf) != 0))
    return false;
  if (reinterpret_cast<const NodeHeader*>(search_node())->level != 0) return false;
  const uint8_t* e = leaf_entry_in_place(p->slot);
  if (!e) return false;
  bool damaged = false;
  if (compare_entry(cb, e, false, s, &damaged) != 0 || damaged) return false;
  uint32_t root, height;
  if (!tree_root(cb, s.ndx, &root, &height)) return false;
  g_last_landing.exact = false;
  at->slot = p->slot;
  at->entry = e;
  at->keylen = place_position(cb, s.ndx, p, leaf, p->slot);
  return at->keylen >= 0;
}

int locate(ControlBlock* cb, const SoughtEntry& s, LeafSlot* at) {
  if (!found_again(cb, s, at) && !append_shortcut(cb, s, at)) {
    g_last_landing.exact = false;
    const int rc = descend(cb, s, at);
    if (rc) return rc;
  }
  cb->lastndx = s.ndx;
  at->keylen = place_position(cb, s.ndx, position_of(cb, s.ndx), cb->path[0], at->slot);
  g_last_landing = {cb, s.ndx, cb->path[0], at->slot, cb->cmpfull == 0 && at->keylen >= 0};
  return 0;
}

int load_entry(ControlBlock* cb, TreeCall& c, const uint8_t* e, int* len) {
  const int keylen = stored_key_length(cb, e, false);
  if (keylen < 0) return TVX_E_NODE;
  if (len) *len = keylen;
  return load_known_entry(cb, c, e, keylen);
}

int load_known_entry(ControlBlock* cb, TreeCall& c, const uint8_t* e, int keylen) {
  if (keylen < 0) return TVX_E_NODE;
  const int frag = fragment_length(e, keylen);
  const size_t n = static_cast<size_t>(keylen + frag);  // at most 255: one entry
  std::memcpy(cb->curentry, e + kEntryKeyOffset, n);
  std::memset(cb->curentry + n, 0, sizeof cb->curentry - n);
  c.rcval = entry_rcval(e, file_order(cb));
  cb->fbyte = e[offsetof(EntryHeader, dbyte)];
  c.datalen = frag;
  c.data = frag > 0 ? cb->curentry + keylen : nullptr;
  c.key = cb->curentry;
  c.keyorder = file_order(cb);
  return 0;
}

int locate_and_load(ControlBlock* cb, TreeCall& c, uint32_t rcval, uint8_t fbyte, Landing* landed, bool walking) {
  if (landed) *landed = Landing{};
  const int ndx = c.ndx;
  uint8_t buf[kKeyBufferSize];
  SoughtEntry s;
  sought_from_call(cb, c, rcval, fbyte, buf, &s);
  LeafSlot at;
  if (locate(cb, s, &at) != 0) {
    convert_call_key(cb, c, kHostOrder);
    return cb->status = TVX_E_NODE;
  }
  PositionRecord* p = position_of(cb, ndx);
  const uint8_t* e = leaf_entry_in_place(at.slot);
  int keylen = e ? at.keylen : -1;
  bool damaged = false;
  const bool entered_right = !e;  // the sought entry is past the leaf's last
  if (entered_right) {
    const int rc = enter_right_leaf(cb, p);
    if (rc < 0) {
      convert_call_key(cb, c, kHostOrder);
      return cb->status = rc;
    }
    e = rc > 0 ? leaf_entry(p->slot) : nullptr;
    if (e)
      compare_entry(cb, e, false, s, &damaged);
    else
      cb->cmpkey = cb->cmpfull = -1;
  } else if (walking) {
    compare_entry(cb, e, false, s, &damaged);
  }
  if (damaged || (walking && e && cb->cmpfull < 0)) {
    convert_call_key(cb, c, kHostOrder);
    return cb->status = TVX_E_NODE;
  }
  if (entered_right) {
    p->posndx = e ? e[offsetof(EntryHeader, ndx)] : ndx + 1;
    set_position_contents(cb, p, e);
  }
  p->deleted = 0;
  const int cmpfull = cb->cmpfull, cmpkey = cb->cmpkey;
  convert_call_key(cb, c, kHostOrder);
  if (e) {
    const int rc = keylen >= 0 ? load_known_entry(cb, c, e, keylen) : load_entry(cb, c, e, &keylen);
    if (rc != 0) return cb->status = TVX_E_NODE;
    if (landed) *landed = {e, keylen};
  } else {
    clear_current(cb, c, p);
    c.key = cb->curentry;
  }
  if (cmpfull == 0) return 0;
  if (cmpfull < 0) return TVX_E_FAIL;
  return cmpkey != 0 ? TVX_FOUND_GREATER : TVX_FOUND_OTHER_RCVAL;
}

}  // namespace tvx
