// repeat_scan.cc - cnextrep: the entries after the current one, each with
// its whole data, handed to a callback straight from the leaves.
//
// The scan steps once like cnext, then walks the leaves itself: for each
// entry it copies the key and first fragment into `curentry`, joins the
// data of all its fragments in the caller's buffer (at most `size` bytes)
// and calls the callback with `keyptr` = `curentry` (key in host order
// when `hostkeys` is set), `rcval` and `ndx`.  A callback result of 0
// stops the scan (result 0); running past the index's last entry ends it
// with -1 and no current entry.  When the scan stops, the position
// designates the last entry delivered, so a following cnext goes on after
// it.  The callback may call the library: the leaf is read again after
// each call and every place is checked before it is used.
#include <cstring>

#include "btree/call_frame.h"
#include "btree/locate.h"
#include "btree/position.h"
#include "btree/step.h"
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

int scan(ControlBlock* cb, int ndx, uint8_t* buf, int size, TvxRepeatFn callback) {
  Scan s{*position_of(cb, ndx), 0};
  if (read_position_leaf(cb, &s.walk) != 0) return TVX_E_NODE;
  PositionRecord last = s.walk;
  for (;;) {
    const uint8_t* e = entry_here(cb, &s);
    if (s.rc) return s.rc;
    if (!e || e[offsetof(EntryHeader, ndx)] != ndx) {
      PositionRecord* p = position_of(cb, ndx);
      p->posndx = ndx + 1;
      clear_current(cb, p);
      cb->keyptr = cb->curentry;
      return TVX_E_FAIL;
    }
    if (load_entry(cb, e) != 0) return TVX_E_NODE;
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
    cb->keyptr = cb->curentry;
    cb->keyorder = file_order(cb);
    cb->ndx = ndx;
    if (!callback) return 0;
    if (cb->hostkeys) convert_caller_key(cb, kHostOrder);
    const PositionRecord resume = s.walk;
    if (callback(cb, ndx, buf, length) == 0) return 0;
    begin_tree_call();
    s.walk = resume;
    if (read_position_leaf(cb, &s.walk) != 0) return TVX_E_NODE;
  }
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL cnextrep(ControlBlock* cb, int ndx, void* buffer, int size, TvxRepeatFn callback) {
  CallStart c(cb);
  if (c.read_access(TVX_E_ACCESS).stopped()) return c.result();
  const int first = cnext(cb, ndx, nullptr, 0);
  if (first != 0) {
    const int e = endread(cb);
    return e ? e : first;
  }
  const int rc = scan(cb, ndx, static_cast<uint8_t*>(buffer), buffer ? size : 0, callback);
  return end_read_call(cb, rc);
}
