// remove.cc - deleting an entry by key (tree_delete) and the current entry
// (tree_delete_current).
//
// Removing the current entry needs its record lock (`ndxflag` 'L'), except
// in an exclusive file, with `nolockchk`, and on the library's own indexes
// that format/indexes.h marks so (46, 48, 50).  A position that may no
// longer match the tree is removed by its contents.
#include <cstring>

#include "btree/btree.h"
#include "btree/call_key.h"
#include "btree/delete.h"
#include "btree/locate.h"
#include "btree/navigate.h"
#include "btree/position.h"
#include "btree/record_lock_steps.h"
#include "btree/refind.h"
#include "btree/step.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"

namespace tvx {
namespace {

// Removes the current entry in place (the position and the path agree).
int delete_current_here(ControlBlock* cb, TreeCall& c, int ndx) {
  PositionRecord* p = position_of(cb, ndx);
  if (read_position_leaf(cb, p) != 0) return TVX_E_NODE;
  const uint8_t* e = p->deleted ? nullptr : leaf_entry(p->slot);
  if (!e) return TVX_E_FAIL;
  if (load_entry(cb, c, e) != 0) return TVX_E_NODE;
  const int rc = delete_at_position(cb, ndx);
  if (rc < 0) return rc == TVX_E_NODE ? rc : TVX_E_HEADER;
  return cb->lastndx != ndx ? reposition_after_delete(cb, ndx) : 0;
}

// Removes the current entry by its contents.
int delete_current_by_contents(ControlBlock* cb, TreeCall& c, int ndx, PositionRecord* p) {
  uint8_t key[kKeyBufferSize];
  seek_position_contents(cb, c, p, key);
  const uint32_t refind = cb->refind;
  cb->refind = 1;
  const int rc = delete_by_key(cb, c);
  cb->refind = refind;
  p = position_of(cb, ndx);
  p->stale = 0;
  p->orphan = 0;
  c.key = cb->curentry;
  c.keyorder = file_order(cb);
  return rc;
}

}  // namespace

bool delete_needs_lock(const ControlBlock* cb, int ndx) {
  const ReservedIndex* r = reserved_index(ndx);
  return !record_lock_noted(cb, ndx) && !opened_exclusively(cb) && !(r && r->delete_unlocked) && !cb->nolockchk;
}

bool tree_positioned(ControlBlock* cb, int ndx) { return position_of(cb, ndx)->posndx == ndx; }

int tree_delete(ControlBlock* cb, TreeCall& c) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  const int ndx = c.ndx;
  if (!index_in_range(ndx) || !c.key) return TVX_E_RANGE;
  if (opened_exclusively(cb)) return delete_by_key(cb, c);
  void* key = c.key;
  const uint32_t order = c.keyorder;
  void* data = c.data;
  const int32_t datalen = c.datalen;
  c.data = nullptr;
  c.datalen = 0;
  int rc = find_before_change(cb, c);
  if (rc > 0) rc = TVX_E_FAIL;
  if (rc == 0) {
    take_back_key(cb, c, ndx, key, order);
    rc = test_record_lock(cb, ndx) == TVX_E_HELD ? TVX_E_HELD : delete_by_key(cb, c);
  }
  c.data = data;
  c.datalen = datalen;
  return rc;
}

int tree_delete_current(ControlBlock* cb, TreeCall& c) {
  const int ndx = c.ndx;
  if (!index_in_range(ndx)) return TVX_E_RANGE;
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  if (delete_needs_lock(cb, ndx)) return TVX_E_NOTLOCKED;
  PositionRecord* p = position_of(cb, ndx);
  if (p->posndx != ndx || p->deleted) return TVX_E_FAIL;
  if ((!opened_exclusively(cb) && ndx != kLockIndex && p->stale) || p->orphan || cb->lastndx != ndx)
    return delete_current_by_contents(cb, c, ndx, p);
  return delete_current_here(cb, c, ndx);
}

}  // namespace tvx
