// entry_data.cc - changing the current entry's data, and the per-file
// values kept in the header: the record-number counter (`nextrec`), the
// free counter (`reccount`) and the custom area (`custlen`, `custdata`,
// at most 100 bytes).
//
// A setter applies the header change rule: write policies 1..3 write the
// header at once (its result is the call's), 0 and 4 mark it for writing
// back.  Getters run inside read access, setters inside write access, and
// every setter but cnextrec refuses a read-only file.
#include <cstring>

#include "btree/call_frame.h"
#include "format/entry.h"
#include "btree/insert.h"
#include "btree/position.h"
#include "btree/refind.h"
#include "btree/step.h"
#include "btree/tree_io.h"
#include "format/file_header.h"

namespace tvx {
namespace {

// The key the change of the current entry is made with: the position's
// contents, or in an exclusive file the entry reloaded from its place.
int current_entry_key(ControlBlock* cb, PositionRecord* p, uint8_t* key) {
  if (exclusive_file(cb) && !p->orphan) {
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
  if (cb->ndxflag[ndx] != 'L' && !exclusive_file(cb) && !cb->nolockchk) return TVX_E_NOTLOCKED;
  uint8_t key[kKeyBufferSize];
  int rc = current_entry_key(cb, p, key);
  if (rc) return rc;
  cb->refind = 1;
  rc = insert_call(cb, kInsertChange);
  cb->refind = 0;
  if (cb->keyptr == key) cb->keyptr = cb->curentry;
  return rc;
}

int open_write(ControlBlock* cb, bool refuse_readonly) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  begin_tree_call();
  if (refuse_readonly && cb->readonly == TVX_ACCESS_READ) return set_status(cb, TVX_E_READONLY);
  const int rc = strtwrit(cb);
  return rc ? set_status(cb, rc) : 0;
}

int open_read(ControlBlock* cb) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  const int rc = strtread(cb);
  return rc ? set_status(cb, TVX_E_ACCESS) : 0;
}

// A header value changed: the rule's result, with the header kept marked
// when it could not be written at once.
int header_value_changed(ControlBlock* cb) {
  const int rc = header_changed(cb);
  if (rc) cb->hdrdirty = 1;
  return rc;
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL _cchgcur(ControlBlock* cb) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  if (cb->readonly == TVX_ACCESS_READ) return set_status(cb, TVX_E_READONLY);
  if (!index_in_range(cb->ndx)) return set_status(cb, TVX_E_RANGE);
  const int rc = open_write(cb, true);
  if (rc) return rc;
  return end_write_call(cb, change_current(cb));
}

extern "C" TVX_API int TVX_CALL cchgcur(ControlBlock* cb, int ndx, const void* data, int datalen) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->ndx = ndx;
  cb->dataptr = const_cast<void*>(data);
  cb->datalen = datalen;
  return _cchgcur(cb);
}

extern "C" TVX_API int TVX_CALL cnextrec(ControlBlock* cb) {
  const int rc = open_write(cb, false);
  if (rc) return rc;
  cb->rcval = cb->nextrec;
  cb->nextrec++;
  return end_write_call(cb, header_value_changed(cb));
}

extern "C" TVX_API int TVX_CALL _csetrec(ControlBlock* cb) {
  const int rc = open_write(cb, true);
  if (rc) return rc;
  cb->nextrec = cb->rcval;
  return end_write_call(cb, header_value_changed(cb));
}

extern "C" TVX_API int TVX_CALL csetrec(ControlBlock* cb, uint32_t value) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->rcval = value;
  return _csetrec(cb);
}

extern "C" TVX_API int TVX_CALL cgetcnt(ControlBlock* cb) {
  const int rc = open_read(cb);
  if (rc) return rc;
  cb->rcval = cb->reccount;
  return end_read_call(cb, 0);
}

extern "C" TVX_API int TVX_CALL csetcnt(ControlBlock* cb, uint32_t value) {
  const int rc = open_write(cb, true);
  if (rc) return rc;
  cb->reccount = value;
  return end_write_call(cb, header_value_changed(cb));
}

extern "C" TVX_API int TVX_CALL cgetcust(ControlBlock* cb, void* buf, int size) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  if (size < 0 || (size > 0 && !buf)) return set_status(cb, TVX_E_RANGE);
  const int rc = open_read(cb);
  if (rc) return rc;
  const int len = cb->custlen >= 0 && cb->custlen <= static_cast<int>(kCustomMax) ? cb->custlen : 0;
  const int n = size >= len ? len : size;
  if (n > 0) std::memcpy(buf, cb->custdata, static_cast<size_t>(n));
  cb->datalen = cb->custlen;
  cb->retlen = static_cast<uint32_t>(n);
  return end_read_call(cb, size >= len ? 0 : TVX_E_TRUNCATED);
}

extern "C" TVX_API int TVX_CALL csetcust(ControlBlock* cb, const void* buf, int length) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  if (cb->readonly == TVX_ACCESS_READ) return set_status(cb, TVX_E_READONLY);
  if (length < 0 || (length > 0 && !buf)) return set_status(cb, TVX_E_RANGE);
  const int rc = open_write(cb, true);
  if (rc) return rc;
  if (length > static_cast<int>(kCustomMax)) return end_write_call(cb, TVX_E_RANGE);
  if (length > 0) std::memmove(cb->custdata, buf, static_cast<size_t>(length));
  std::memset(cb->custdata + length, 0, kCustomMax - static_cast<size_t>(length));
  cb->custlen = length;
  return end_write_call(cb, header_value_changed(cb));
}
