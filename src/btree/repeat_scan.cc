// repeat_scan.cc - the entries after the current one, each with its whole
// data, handed on straight from the leaves (tree_scan, cnextrep's core).
//
// The caller steps once (tree_next), then the scan walks the leaves
// itself: for each entry it loads the key and first fragment (`curentry`,
// the call's `key` and `rcval`), joins the data of all its fragments in
// the buffer (at most `size` bytes) and hands the entry on.  A visit that
// returns 0 stops the scan (result 0); running past the index's last entry
// ends it with -1 and no current entry.  When the scan stops, the position
// designates the last entry handed on, so a following step goes on after
// it.  A visit may call the library: the leaf is read again after each one
// and every place is checked before it is used.
#include <cstring>

#include "btree/btree.h"
#include "btree/locate.h"
#include "btree/position.h"
#include "btree/step.h"
#include "cache/image_table.h"
#include "format/entry.h"

namespace tvx {
namespace {

struct Scan {
  PositionRecord walk;  // leaf and slot of the entry in hand
  int rc;               // a failure met while walking
};

// The entry at the walk's place, or the first one of the next leaves with
// entries when the slot is past the leaf's end.
const uint8_t* entry_here(ControlBlock* cb, Scan* s) {
  if (const uint8_t* e = leaf_entry(s->walk.slot)) return e;
  const int found = enter_right_leaf(cb, &s->walk);
  if (found < 0) s->rc = found;
  return found > 0 ? leaf_entry(s->walk.slot) : nullptr;
}

// Joins the fragments of the entry e (at the walk's place) into buf and
// leaves the walk on the entry after them.  Gives the bytes placed.
int join_fragments(ControlBlock* cb, Scan* s, const uint8_t* e, int keylen, uint8_t* buf, int size) {
  int placed = 0;
  for (int pieces = 0; e && pieces < kMaxFragments; pieces++) {
    const int frag = fragment_length(e, keylen);
    if (buf && placed < size) {
      const int n = frag < size - placed ? frag : size - placed;
      std::memcpy(buf + placed, e + kEntryKeyOffset + keylen, static_cast<size_t>(n));
      placed += n;
    }
    const uint8_t prev = e[offsetof(EntryHeader, dbyte)];
    s->walk.slot++;
    e = entry_here(cb, s);
    if (!e || last_fragment(prev) || fragment_number(e[offsetof(EntryHeader, dbyte)]) <= fragment_number(prev) ||
        stored_key_length(cb, e, false) != keylen)
      break;
  }
  return placed;
}

}  // namespace

int tree_scan(ControlBlock* cb, TreeCall& c, uint8_t* buf, int size, ScanVisit visit, void* context) {
  const int ndx = c.ndx;
  Scan s{*position_of(cb, ndx), 0};
  if (read_position_leaf(cb, &s.walk) != 0) return TVX_E_NODE;
  PositionRecord last = s.walk;
  for (;;) {
    const uint8_t* e = entry_here(cb, &s);
    if (s.rc) return s.rc;
    if (!e || e[offsetof(EntryHeader, ndx)] != ndx) {
      PositionRecord* p = position_of(cb, ndx);
      p->posndx = ndx + 1;
      clear_current(cb, c, p);
      c.key = cb->curentry;
      return TVX_E_FAIL;
    }
    if (load_entry(cb, c, e) != 0) return TVX_E_NODE;
    last = s.walk;
    PositionRecord* p = position_of(cb, ndx);
    set_position_node(cb, p, last.ndenum);
    p->slot = last.slot;
    p->posndx = ndx;
    p->deleted = 0;
    set_position_contents(cb, p, e);
    const int keylen = stored_key_length(cb, e, false);
    const int length = join_fragments(cb, &s, e, keylen, buf, size);
    if (s.rc) return s.rc;
    c.key = cb->curentry;
    c.keyorder = file_order(cb);
    c.ndx = ndx;
    if (!visit) return 0;
    const PositionRecord resume = s.walk;
    if (visit(context, cb, c, buf, length) == 0) return 0;
    // The visit may have used the images for other nodes.
    forget_entry_tables();
    s.walk = resume;
    if (read_position_leaf(cb, &s.walk) != 0) return TVX_E_NODE;
  }
}

}  // namespace tvx
