// navigate.cc - find and the steps: tree_find, tree_first, tree_last,
// tree_next, tree_prev, tree_current (btree.h).
//
// A successful call leaves the entry loaded (locate.h: `curentry`, `fbyte`,
// the call's `key` = `curentry` in the file's order and `rcval`), the whole
// data in the call's buffer (`datalen` = bytes placed, `retlen` = whole
// length, `data` the buffer again), and the index's position on the
// entry's first fragment.  Steps move over all fragments of an entry at
// once and never leave the index: an entry of another index is never
// delivered.
#include <cstring>

#include "btree/btree.h"
#include "btree/call_key.h"
#include "btree/gather.h"
#include "btree/locate.h"
#include "btree/navigate.h"
#include "btree/record_lock_steps.h"
#include "btree/refind.h"
#include "btree/step.h"
#include "format/control_block.h"
#include "format/indexes.h"

namespace tvx {
namespace {

// The empty key of find-first and find-last (written to: keys are
// converted in place, which leaves zeros as they are).
uint8_t g_empty_key[kKeyBufferSize];

int deliver(ControlBlock* cb, TreeCall& c, int ndx, void* data, int size) {
  const int rc = gather_data(cb, c, ndx, data, size);
  c.data = data;
  return rc;
}

void before_start(ControlBlock* cb, TreeCall& c, PositionRecord* p) {
  clear_current(cb, c, p);
  c.key = cb->curentry;
  p->rcval = 0xFFFFFFFFu;
}

// `walking`: a step re-finds its place (locate_and_load).
int find_entry(ControlBlock* cb, TreeCall& c, bool walking = false) {
  const int ndx = c.ndx;
  if (!c.key) return TVX_E_RANGE;
  release_record_lock_if_held(cb, ndx);
  void* data = c.data;
  const int size = c.datalen;
  cb->fbyte = 0;
  cb->oserr = 0;
  Landing at;
  const int rc = locate_and_load(cb, c, c.rcval, 0, &at, walking);
  if (rc < 0) return rc;
  PositionRecord* p = position_of(cb, ndx);
  if (p->posndx != ndx) {
    clear_current(cb, c, p);
    return TVX_E_FAIL;
  }
  // The position is on the entry just loaded, in the leaf the search image
  // holds.
  const int g = at.entry ? gather_landed(cb, c, ndx, at, data, size) : gather_data(cb, c, ndx, data, size);
  c.data = data;
  return g ? g : rc;
}

int first_entry(ControlBlock* cb, TreeCall& c) {
  // The lock goes before the find mode is set: giving it up looks its
  // entry up in index 50, which must be an ordinary find.
  release_record_lock_if_held(cb, c.ndx);
  c.rcval = 0;
  cb->findmode = -1;
  c.key = g_empty_key;
  c.keyorder = kHostOrder;
  const int rc = find_entry(cb, c);
  cb->findmode = 0;
  return rc < 0 ? rc : 0;
}

// What a step starts from: its index, the call's data buffer and the
// index's position (the index's record lock is released).
struct StepStart {
  int ndx;
  void* data;
  int size;
  PositionRecord* p;
};
StepStart start_step(ControlBlock* cb, const TreeCall& c) {
  StepStart s{c.ndx, c.data, c.datalen, nullptr};  // read before the block changes
  release_record_lock_if_held(cb, s.ndx);
  cb->oserr = 0;
  s.p = position_of(cb, s.ndx);
  return s;
}

int next_entry(ControlBlock* cb, TreeCall& c) {
  const auto [ndx, data, size, p] = start_step(cb, c);
  if (p->posndx == -1) return first_entry(cb, c);
  if (needs_refind(cb, p)) return refind_next(cb, c, ndx, data, size);
  if (p->posndx > ndx) {
    clear_current(cb, c, p);
    return TVX_E_FAIL;
  }
  uint8_t d = p->dbyte;
  StepMark mark;
  if (p->deleted) mark_position(p, ndx, &mark);
  int rc;
  Landing at;
  for (;;) {
    rc = step_next(cb, c, p, &at);
    if (rc || last_fragment(d) || fragment_number(p->dbyte) <= fragment_number(d)) break;
    d = p->dbyte;
  }
  if (rc) return rc;
  if (p->posndx == ndx) {
    if (!beyond_mark(cb, ndx, mark, at.entry, true)) return cb->status = TVX_E_NODE;
    rc = gather_landed(cb, c, ndx, at, data, size);
    c.data = data;
    return rc;
  }
  clear_current(cb, c, p);
  return TVX_E_FAIL;
}

int prev_entry(ControlBlock* cb, TreeCall& c) {
  const auto [ndx, data, size, p] = start_step(cb, c);
  StepMark mark;
  if (p->posndx >= ndx && needs_refind(cb, p)) {
    mark_position(p, ndx, &mark);
    const int rc = refind_for_prev(cb, ndx);
    if (rc) return rc;
  } else if (p->deleted) {
    mark_position(p, ndx, &mark);
  }
  if (p->posndx < ndx) {
    before_start(cb, c, p);
    return TVX_E_FAIL;
  }
  int rc;
  do {
    rc = step_prev(cb, c, p);
  } while (rc == 0 && fragment_number(p->dbyte) != 0);
  if (rc == TVX_E_FAIL || (rc == 0 && p->posndx != ndx)) {
    // Before the index's first entry; an entry of a smaller index is
    // never delivered.
    before_start(cb, c, p);
    return TVX_E_FAIL;
  }
  if (rc) return rc;
  if (!beyond_mark(cb, ndx, mark, leaf_entry(p->slot), false)) return cb->status = TVX_E_NODE;
  return deliver(cb, c, ndx, data, size);
}

int last_entry(ControlBlock* cb, TreeCall& c) {
  const int ndx = c.ndx;
  release_record_lock_if_held(cb, ndx);
  void* data = c.data;
  const int size = c.datalen;
  c.key = g_empty_key;
  c.keyorder = kHostOrder;
  cb->findmode = 1;
  const int rc = locate_and_load(cb, c, 0, 0);
  cb->findmode = 0;
  c.data = data;
  c.datalen = size;
  c.ndx = ndx;
  if (rc < TVX_E_FAIL) return rc;
  // The position was taken within this access: nothing to re-find.
  position_of(cb, ndx)->stale = 0;
  return prev_entry(cb, c);
}

int current_entry(ControlBlock* cb, TreeCall& c) {
  const int ndx = c.ndx;
  void* data = c.data;
  const int size = c.datalen;
  PositionRecord* p = position_of(cb, ndx);
  if (p->posndx != ndx || p->deleted) {
    // The contents stay: a later step still knows where the entry was.
    uint8_t keep[sizeof(PositionRecord)];
    std::memcpy(keep, p, sizeof keep);
    clear_current(cb, c, p);
    std::memcpy(p, keep, sizeof keep);
    return TVX_E_FAIL;
  }
  if (needs_refind(cb, p)) {
    uint8_t key[kKeyBufferSize];
    const uint32_t rcval = p->rcval;
    p->stale = 0;
    p->orphan = 0;
    seek_position_contents(cb, c, p, key);
    int rc;
    {
      RefindScope refind(cb);
      rc = find_entry(cb, c, true);
    }
    if (c.key == key) c.key = cb->curentry;
    if (rc > 0 || rc == TVX_E_FAIL) {
      p = position_of(cb, ndx);
      std::memcpy(p->curkey, key, kPositionKeySize);
      p->rcval = rcval;
      rc = TVX_E_NOCURRENT;
    }
    return rc;
  }
  const int rc = reload_current(cb, c, p);
  if (rc) return rc;
  return deliver(cb, c, ndx, data, size);
}

}  // namespace

int tree_find(ControlBlock* cb, TreeCall& c) { return index_in_range(c.ndx) ? find_entry(cb, c) : TVX_E_RANGE; }
int tree_first(ControlBlock* cb, TreeCall& c) { return index_in_range(c.ndx) ? first_entry(cb, c) : TVX_E_RANGE; }
int tree_last(ControlBlock* cb, TreeCall& c) { return index_in_range(c.ndx) ? last_entry(cb, c) : TVX_E_RANGE; }
int tree_next(ControlBlock* cb, TreeCall& c) { return index_in_range(c.ndx) ? next_entry(cb, c) : TVX_E_RANGE; }
int tree_prev(ControlBlock* cb, TreeCall& c) { return index_in_range(c.ndx) ? prev_entry(cb, c) : TVX_E_RANGE; }
int tree_current(ControlBlock* cb, TreeCall& c) {
  return index_in_range(c.ndx) ? current_entry(cb, c) : TVX_E_RANGE;
}

int find_for_step(ControlBlock* cb, TreeCall& c) {
  return index_in_range(c.ndx) ? find_entry(cb, c, true) : TVX_E_RANGE;
}

int find_before_change(ControlBlock* cb, TreeCall& c) {
  if (!opened_exclusively(cb) && cb->readdepth == 0) cb->brkerr = 0;
  const int rc = tree_find(cb, c);
  if (opened_exclusively(cb)) tree_key_to_host(cb, c);
  return rc;
}

void tree_key_to_host(ControlBlock* cb, TreeCall& c) {
  if (c.keyorder != kHostOrder) convert_call_key(cb, c, kHostOrder);
}

}  // namespace tvx
