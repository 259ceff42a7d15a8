// entry_data.cc - changing the current entry's data (cchgcur): the entry is
// replaced with the new data under the same key and record value, and the
// index's position stays on it.
#include <cstring>

#include "btree/call_frame.h"
#include "btree/insert.h"
#include "btree/position.h"
#include "btree/record_lock_steps.h"
#include "btree/refind.h"
#include "btree/step.h"
#include "btree/tree_io.h"
#include "format/entry.h"
#include "indexfile/header.h"

namespace tvx {
namespace {

// The key the change of the current entry is made with: the position's
// contents, or in an exclusive file the entry reloaded from its place.
int current_entry_key(ControlBlock* cb, PositionRecord* p, uint8_t* key) {
  if (opened_exclusively(cb) && !p->orphan) {
    void* data = cb->dataptr;
    const int32_t len = cb->datalen;
    const int rc = reload_current(cb, p);
    cb->dataptr = data;
    cb->datalen = len;
    return rc;
  }
  seek_position_contents(cb, p, key);
  return 0;
}

int change_current(ControlBlock* cb) {
  const int ndx = cb->ndx;
  PositionRecord* p = position_of(cb, ndx);
  if (p->posndx != ndx || p->deleted) return TVX_E_FAIL;
  if (!record_lock_noted(cb, ndx) && !opened_exclusively(cb) && !cb->nolockchk) return TVX_E_NOTLOCKED;
  uint8_t key[kKeyBufferSize];
  int rc = current_entry_key(cb, p, key);
  if (rc) return rc;
  cb->refind = 1;
  rc = insert_call(cb, kInsertChange);
  cb->refind = 0;
  if (cb->keyptr == key) cb->keyptr = cb->curentry;
  return rc;
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL _cchgcur(ControlBlock* cb) {
  CallStart c(cb);
  if (c.writable().index(cb->ndx).write_access().stopped()) return c.result();
  return end_write_call(cb, change_current(cb));
}

extern "C" TVX_API int TVX_CALL cchgcur(ControlBlock* cb, int ndx, const void* data, int datalen) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->ndx = ndx;
  cb->dataptr = const_cast<void*>(data);
  cb->datalen = datalen;
  return _cchgcur(cb);
}
