// delete_calls.cc - the exported calls that remove entries.
//
// Removing the current entry needs its record lock (`ndxflag` 'L'), except
// in an exclusive file, with `nolockchk`, and on the library's own indexes
// that format/indexes.h marks so (46, 48, 50).  A
// position that may no longer match the tree is removed by its contents.
#include <cstring>

#include "btree/call_frame.h"
#include "btree/caller_key.h"
#include "btree/delete.h"
#include "btree/locate.h"
#include "btree/position.h"
#include "btree/record_lock_steps.h"
#include "btree/refind.h"
#include "btree/step.h"
#include "format/entry.h"

namespace tvx {
namespace {

bool needs_lock(const ControlBlock* cb, int ndx) {
  const ReservedIndex* r = reserved_index(ndx);
  return !record_lock_noted(cb, ndx) && !opened_exclusively(cb) && !(r && r->delete_unlocked) && !cb->nolockchk;
}

// Removes the current entry in place (the position and the path agree).
int delete_current_here(ControlBlock* cb, int ndx) {
  PositionRecord* p = position_of(cb, ndx);
  if (read_position_leaf(cb, p) != 0) return TVX_E_NODE;
  const uint8_t* e = p->deleted ? nullptr : leaf_entry(p->slot);
  if (!e) return TVX_E_FAIL;
  if (load_entry(cb, e) != 0) return TVX_E_NODE;
  const int rc = delete_at_position(cb, ndx);
  if (rc < 0) return rc == TVX_E_NODE ? rc : TVX_E_HEADER;
  return cb->lastndx != ndx ? reposition_after_delete(cb, ndx) : 0;
}

// Removes the current entry by its contents.
int delete_current_by_contents(ControlBlock* cb, int ndx, PositionRecord* p) {
  uint8_t key[kKeyBufferSize];
  seek_position_contents(cb, p, key);
  cb->refind = 1;
  const int rc = delete_by_key(cb);
  cb->refind = 0;
  p = position_of(cb, ndx);
  p->stale = 0;
  p->orphan = 0;
  cb->keyptr = cb->curentry;
  cb->keyorder = file_order(cb);
  return rc;
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL _cdelete(ControlBlock* cb) {
  CallStart c(cb);
  if (c.writable().check(index_in_range(cb->ndx) && cb->keyptr, TVX_E_RANGE).write_access(TVX_E_ACCESS).stopped())
    return c.result();
  const int ndx = cb->ndx;
  int rc;
  if (opened_exclusively(cb)) {
    rc = delete_by_key(cb);
  } else {
    void* key = cb->keyptr;
    const uint32_t order = cb->keyorder;
    void* dataptr = cb->dataptr;
    const int32_t datalen = cb->datalen;
    cb->dataptr = nullptr;
    cb->datalen = 0;
    rc = _cfind(cb);
    if (rc > 0) rc = TVX_E_FAIL;
    if (rc == 0) {
      take_back_caller_key(cb, ndx, key, order);
      rc = test_record_lock(cb, ndx) == TVX_E_HELD ? TVX_E_HELD : delete_by_key(cb);
    }
    cb->dataptr = dataptr;
    cb->datalen = datalen;
  }
  return end_write_call(cb, rc);
}

extern "C" TVX_API int TVX_CALL _cdelcur(ControlBlock* cb) {
  CallStart c(cb);
  if (c.stopped()) return c.result();
  const int ndx = cb->ndx;
  if (c.index(ndx).writable().check(!needs_lock(cb, ndx), TVX_E_NOTLOCKED).stopped()) return c.result();
  if (c.check(position_of(cb, ndx)->posndx == ndx, TVX_E_FAIL).write_access().stopped()) return c.result();
  PositionRecord* p = position_of(cb, ndx);
  int rc;
  if (p->deleted)
    rc = TVX_E_FAIL;
  else if ((!opened_exclusively(cb) && ndx != kLockIndex && p->stale) || p->orphan || cb->lastndx != ndx)
    rc = delete_current_by_contents(cb, ndx, p);
  else
    rc = delete_current_here(cb, ndx);
  return end_write_call(cb, rc);
}

extern "C" TVX_API int TVX_CALL cdelete(ControlBlock* cb, int ndx, void* key, uint32_t rcval) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->ndx = ndx;
  cb->keyptr = key;
  cb->rcval = rcval;
  cb->keyorder = kHostOrder;
  return _cdelete(cb);
}

extern "C" TVX_API int TVX_CALL cdelcur(ControlBlock* cb, int ndx) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->ndx = ndx;
  return _cdelcur(cb);
}
