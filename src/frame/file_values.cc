// file_values.cc - the per-file values kept in the header: the
// record-number counter (`nextrec`), the free counter (`reccount`) and the
// custom area (`custlen`, `custdata`, at most 100 bytes).
//
// A setter applies the header change rule: write policies 1..3 write the
// header at once (its result is the call's), 0 and 4 mark it for writing
// back.  Getters run inside read access, setters inside write access, and
// every setter but cnextrec refuses a read-only file.
#include <cstring>

#include "format/file_header.h"
#include "frame/call_frame.h"
#include "indexfile/header.h"

using namespace tvx;

extern "C" TVX_API int TVX_CALL cnextrec(ControlBlock* cb) {
  CallStart c(cb);
  if (c.write_access().stopped()) return c.result();
  cb->rcval = cb->nextrec;
  cb->nextrec++;
  return end_write_call(cb, header_value_changed(cb));
}

extern "C" TVX_API int TVX_CALL _csetrec(ControlBlock* cb) {
  CallStart c(cb);
  if (c.writable().write_access().stopped()) return c.result();
  cb->nextrec = cb->rcval;
  return end_write_call(cb, header_value_changed(cb));
}

extern "C" TVX_API int TVX_CALL csetrec(ControlBlock* cb, uint32_t value) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->rcval = value;
  return _csetrec(cb);
}

extern "C" TVX_API int TVX_CALL cgetcnt(ControlBlock* cb) {
  CallStart c(cb);
  if (c.read_access(TVX_E_ACCESS).stopped()) return c.result();
  cb->rcval = cb->reccount;
  return end_read_call(cb, 0);
}

extern "C" TVX_API int TVX_CALL csetcnt(ControlBlock* cb, uint32_t value) {
  CallStart c(cb);
  if (c.writable().write_access().stopped()) return c.result();
  cb->reccount = value;
  return end_write_call(cb, header_value_changed(cb));
}

extern "C" TVX_API int TVX_CALL cgetcust(ControlBlock* cb, void* buf, int size) {
  CallStart c(cb);
  if (c.check(size >= 0 && (size == 0 || buf), TVX_E_RANGE).read_access(TVX_E_ACCESS).stopped()) return c.result();
  const int len = cb->custlen >= 0 && cb->custlen <= static_cast<int>(kCustomMax) ? cb->custlen : 0;
  const int n = size >= len ? len : size;
  if (n > 0) std::memcpy(buf, cb->custdata, static_cast<size_t>(n));
  cb->datalen = cb->custlen;
  cb->retlen = static_cast<uint32_t>(n);
  return end_read_call(cb, size >= len ? 0 : TVX_E_TRUNCATED);
}

extern "C" TVX_API int TVX_CALL csetcust(ControlBlock* cb, const void* buf, int length) {
  CallStart c(cb);
  if (c.writable().check(length >= 0 && (length == 0 || buf), TVX_E_RANGE).write_access().stopped())
    return c.result();
  if (length > static_cast<int>(kCustomMax)) return end_write_call(cb, TVX_E_RANGE);
  if (length > 0) std::memmove(cb->custdata, buf, static_cast<size_t>(length));
  std::memset(cb->custdata + length, 0, kCustomMax - static_cast<size_t>(length));
  cb->custlen = length;
  return end_write_call(cb, header_value_changed(cb));
}
