// entry_data.cc - changing the current entry's data (entry_data.h).
#include "btree/entry_data.h"

#include "btree/insert.h"
#include "btree/position.h"
#include "btree/record_lock_steps.h"
#include "btree/refind.h"
#include "btree/step.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"

namespace tvx {
namespace {

// The key the change of the current entry is made with: the position's
// contents, or in an exclusive file the entry reloaded from its place.
int current_entry_key(ControlBlock* cb, TreeCall& c, PositionRecord* p, uint8_t* key) {
  if (opened_exclusively(cb) && !p->orphan) {
    void* data = c.data;
    const int32_t len = c.datalen;
    const int rc = reload_current(cb, c, p);
    c.data = data;
    c.datalen = len;
    return rc;
  }
  seek_position_contents(cb, c, p, key);
  return 0;
}

}  // namespace

int change_current(ControlBlock* cb, TreeCall& c) {
  const int ndx = c.ndx;
  PositionRecord* p = position_of(cb, ndx);
  if (p->posndx != ndx || p->deleted) return TVX_E_FAIL;
  if (!record_lock_noted(cb, ndx) && !opened_exclusively(cb) && !cb->nolockchk) return TVX_E_NOTLOCKED;
  uint8_t key[kKeyBufferSize];
  int rc = current_entry_key(cb, c, p, key);
  if (rc) return rc;
  // The change keeps the entry's record lock.
  const uint32_t refind = cb->refind;
  cb->refind = 1;
  rc = insert_entry(cb, c, kInsertChange);
  cb->refind = refind;
  if (c.key == key) c.key = cb->curentry;
  return rc;
}

int tree_change_current(ControlBlock* cb, TreeCall& c) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  if (!index_in_range(c.ndx)) return TVX_E_RANGE;
  return change_current(cb, c);
}

}  // namespace tvx
