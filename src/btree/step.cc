#include "btree/step.h"

#include <cstring>

#include "btree/locate.h"
#include "btree/node_search.h"
#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "cache/node_image.h"
#include "format/byteorder.h"
#include "format/entry.h"
#include "format/keys.h"

namespace tvx {
namespace {

// Leaf entry e as the sought entry of a comparison (key copied to `key`,
// 2 * kKeyBufferSize bytes); false when its key does not fit it.
bool sought_from_entry(ControlBlock* cb, const uint8_t* e, uint8_t* key, SoughtEntry* s) {
  const int n = stored_key_length(cb, e, false);
  if (n < 0) return false;
  std::memcpy(key, e + kEntryKeyOffset, static_cast<size_t>(n));
  sought_from_file_key(cb, e[offsetof(EntryHeader, ndx)], key, entry_rcval(e, file_order(cb)),
                       e[offsetof(EntryHeader, dbyte)], key + kKeyBufferSize, s);
  return true;
}

// The entry at the edge of the leaf in the search image that a sibling
// walk leaves from, as the sought entry of a comparison; false when the
// leaf has no entries.
bool edge_entry(ControlBlock* cb, bool right, uint8_t* key, SoughtEntry* s) {
  const EntryTable& t = entry_table(&search_image());
  if (t.count <= 0) return false;
  return sought_from_entry(cb, search_image().node + t.off[right ? t.count - 1 : 0], key, s);
}

// The key of leaf entry e in host order (in buf when it had to be
// converted) and its stored length; null when it does not fit the entry.
const uint8_t* host_key_of(ControlBlock* cb, const uint8_t* e, uint8_t* buf) {
  const int n = stored_key_length(cb, e, false);
  if (n < 0) return nullptr;
  return host_order_key(cb, e[offsetof(EntryHeader, ndx)], e + kEntryKeyOffset, n, file_order(cb), buf);
}

// Equal keys: the record values (sign of the wrapping difference), then
// the fragment numbers, go up.
bool rest_in_order(const ControlBlock* cb, const uint8_t* before, const uint8_t* after) {
  const uint32_t order = file_order(cb);
  const int32_t c = static_cast<int32_t>(entry_rcval(after, order) - entry_rcval(before, order));
  if (c) return c > 0;
  return fragment_number(after[offsetof(EntryHeader, dbyte)]) > fragment_number(before[offsetof(EntryHeader, dbyte)]);
}

// Two terminated string keys (type 0, alike in both byte orders) in
// place, a word at a time, as compare_strings orders them: -1, 0, 1, or
// kCannotTell when no terminator lies within the room both have.
constexpr int kCannotTell = 2;
int compare_in_room(const uint8_t* a, int room_a, const uint8_t* b, int room_b) {
  const int lim = room_a < room_b ? room_a : room_b;
  int i = 0;
  if constexpr (kLittleEndianHost) {
    for (; i + 4 <= lim; i += 4) {
      const uint32_t x = word_at(a + i);
      if (x != word_at(b + i)) break;
      if (zero_bytes(x)) return 0;  // both end at the same byte
    }
  }
  for (; i < lim; i++) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return kCannotTell;
}

// The entries of a leaf stand in ascending order (node_search.h), and a
// step delivers the one it lands on only when it sorts after (or,
// stepping back, before) the one it leaves: a leaf whose keys are out of
// order is damaged, and its entries would come out in a wrong order as
// success.  The two stored entries are compared as they stand; a key
// type the library does not know leaves the block as it found it.
bool in_order(ControlBlock* cb, const uint8_t* before, const uint8_t* after) {
  const int ndx = before[offsetof(EntryHeader, ndx)];
  const int other = after[offsetof(EntryHeader, ndx)];
  if (ndx != other) return ndx < other;
  if (key_code(cb->keytypes[ndx]) == TVX_KEY_STRING) {
    const int c = compare_in_room(before + kEntryKeyOffset, before[0] - kLeafOverhead, after + kEntryKeyOffset,
                                  after[0] - kLeafOverhead);
    if (c != kCannotTell) return c < 0 || (c == 0 && rest_in_order(cb, before, after));
  }
  uint8_t bufs[2][kKeyBufferSize];
  const uint8_t* a = host_key_of(cb, before, bufs[0]);
  const uint8_t* b = host_key_of(cb, after, bufs[1]);
  if (!a || !b) return false;
  const int32_t status = cb->status, brkerr = cb->brkerr, call_ndx = cb->ndx;
  const int type = cb->keytypes[ndx];
  int c = compare_keys(cb, ndx, type, b, a);
  if (c == 0) {
    c = rest_in_order(cb, before, after) ? 1 : -1;
  } else if (c < 0 && (compare_keys(cb, ndx, type, a, a) != 0 || compare_keys(cb, ndx, type, b, b) != 0)) {
    // A key that does not equal itself (an infinite or not-a-number float,
    // which the comparison of its type puts before every key) has no place
    // in the order to check: such a file reads as it always did.
    c = 1;
  }
  cb->status = status;
  cb->brkerr = brkerr;
  cb->ndx = call_ndx;
  return c > 0;
}

// Follows one sibling link per round until a leaf with entries is read.
// The leaf reached must continue the order (a chain that turns back on
// itself is damage).
int walk_leaves(ControlBlock* cb, PositionRecord* p, bool right) {
  cb->lastndx = -1;
  uint8_t key[2 * kKeyBufferSize];
  SoughtEntry edge;
  bool have_edge = edge_entry(cb, right, key, &edge);
  for (uint32_t hops = 0; hops <= cb->nodesize; hops++) {
    const NodeHeader* h = search_image().header();
    const uint32_t next = right ? h->rightsib : h->leftsib;
    if (next == kNoNode) return 0;
    const uint32_t from = static_cast<uint32_t>(p->ndenum);  // the leaf left
    if (read_tree_node(cb, &search_image(), next) != 0) return TVX_E_NODE;
    set_position_node(cb, p, static_cast<int32_t>(next));
    const EntryTable& t = entry_table(&search_image());
    if (t.count < 0 || search_image().header()->level != 0) return TVX_E_NODE;
    // The right links are the level's order (a split sets them first); a
    // left link is followed only when the leaf it names links back to the
    // one left, since one that skips a leaf would make a backward walk
    // miss what a forward walk delivers.
    if (!right && search_image().header()->rightsib != from) return TVX_E_NODE;
    if (t.count > 0) {
      p->slot = right ? 0 : t.count - 1;
      if (have_edge) {
        const int32_t mode = cb->findmode;
        cb->findmode = 0;
        bool damaged = false;
        const int c = compare_entry(cb, search_image().node + t.off[p->slot], false, edge, &damaged);
        cb->findmode = mode;
        if (damaged || (right ? c <= 0 : c >= 0)) return TVX_E_NODE;
      }
      return 1;
    }
  }
  return TVX_E_NODE;
}

// The position lands on entry e (loaded into the block), or on none.
int land(ControlBlock* cb, TreeCall& c, PositionRecord* p, const uint8_t* e, Landing* at = nullptr) {
  if (!e) {
    clear_current(cb, c, p);
    c.key = cb->curentry;
    return TVX_E_FAIL;
  }
  int keylen;
  if (load_entry(cb, c, e, &keylen) != 0) return cb->status = TVX_E_NODE;
  p->posndx = e[offsetof(EntryHeader, ndx)];
  set_position_entry(cb, p, e, keylen);
  if (at) *at = {e, keylen};
  return cb->status = 0;
}

// The step's end: the entry at p->slot (`known` when the caller has it),
// or none.
int arrive(ControlBlock* cb, TreeCall& c, PositionRecord* p, int found, bool forward, Landing* at = nullptr,
           const uint8_t* known = nullptr) {
  if (found < 0) return cb->status = found;
  const uint8_t* e = found ? (known ? known : leaf_entry(p->slot)) : nullptr;
  p->deleted = 0;
  if (!e) p->posndx += forward ? 1 : -1;
  return land(cb, c, p, e, at);
}

// read_position_leaf giving the leaf's entry table, or null.
const EntryTable* position_leaf_table(ControlBlock* cb, const PositionRecord* p) {
  if (p->ndenum < 0) return nullptr;
  const uint32_t n = static_cast<uint32_t>(p->ndenum);
  // The search image holding the leaf is what the read would give; its
  // bytes are read where they lie (a step within the leaf copies nothing).
  if (!(node_in_file(cb, n) && g_search_image.holds(cb, n)) && read_tree_node(cb, &g_search_image, n) != 0)
    return nullptr;
  if (reinterpret_cast<const NodeHeader*>(search_node())->level != 0) return nullptr;
  const EntryTable& t = entry_table(&g_search_image);
  return t.count < 0 ? nullptr : &t;
}

}  // namespace

int read_position_leaf(ControlBlock* cb, const PositionRecord* p) {
  return position_leaf_table(cb, p) ? 0 : TVX_E_NODE;
}

int enter_right_leaf(ControlBlock* cb, PositionRecord* p) {
  if (search_image().header()->rightsib == kNoNode) return 0;
  p->slot = 0;
  return walk_leaves(cb, p, true);
}

int enter_left_leaf(ControlBlock* cb, PositionRecord* p) {
  if (search_image().header()->leftsib == kNoNode) return 0;
  p->slot = 0;
  return walk_leaves(cb, p, false);
}

int step_next(ControlBlock* cb, TreeCall& c, PositionRecord* p, Landing* at) {
  if (at) *at = Landing{};
  const EntryTable* t = position_leaf_table(cb, p);
  if (!t) return cb->status = TVX_E_NODE;
  const int count = t->count;
  int found;
  const uint8_t* e = nullptr;
  if (p->slot + 1 < count) {
    const int from = p->slot;
    p->slot = p->slot + 1 < 0 ? 0 : p->slot + 1;
    e = search_node() + t->off[p->slot];
    if (from >= 0 && !in_order(cb, search_node() + t->off[from], e)) return cb->status = TVX_E_NODE;
    found = 1;
  } else {
    p->slot = count;
    found = enter_right_leaf(cb, p);
  }
  return arrive(cb, c, p, found, true, at, e);
}

int step_prev(ControlBlock* cb, TreeCall& c, PositionRecord* p) {
  if (p->deleted && p->slot >= 0) {
    p->deleted = 0;
    return reload_current(cb, c, p);
  }
  int rc = read_position_leaf(cb, p);
  if (rc) return cb->status = rc;
  const int count = entry_table(&search_image()).count;
  int found;
  if (p->slot > count) p->slot = count;
  if (p->slot - 1 >= 0) {
    p->slot--;
    const EntryTable& t = entry_table(&search_image());
    if (p->slot + 1 < count && !in_order(cb, search_image().node + t.off[p->slot], search_image().node + t.off[p->slot + 1]))
      return cb->status = TVX_E_NODE;
    found = 1;
  } else {
    p->slot = -1;
    found = enter_left_leaf(cb, p);
  }
  return arrive(cb, c, p, found, false);
}

int reload_current(ControlBlock* cb, TreeCall& c, PositionRecord* p) {
  int rc = read_position_leaf(cb, p);
  if (rc) return cb->status = rc;
  return land(cb, c, p, p->deleted ? nullptr : leaf_entry(p->slot));
}

}  // namespace tvx
