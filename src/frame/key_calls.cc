// key_calls.cc - cikeycmp, cikeycpy, cikeylen.
//
// They work on any block, open or not, and read nothing of it but the key
// types and segment tables.  An index number outside the block's tables
// (0..51) or a null block never makes them read outside the block: the
// length is 0, nothing is copied, and a comparison that needs the index's
// segment table is treated as one of an unknown type.  Null keys stand for
// the empty key (eight zero bytes), as for the copy.
#include "format/keys.h"
#include "tarvex.h"

namespace {

constexpr uint8_t kEmptyKey[8] = {};

bool known_index(const ControlBlock* cb, int ndx) {
  return cb && ndx >= 0 && ndx < static_cast<int>(sizeof cb->keytypes / sizeof cb->keytypes[0]);
}

}  // namespace

extern "C" TVX_API int TVX_CALL cikeycmp(ControlBlock* cb, int ndx, int type, const void* lhs, const void* rhs) {
  return tvx::compare_keys(cb, ndx, type, lhs ? lhs : kEmptyKey, rhs ? rhs : kEmptyKey);
}

extern "C" TVX_API int TVX_CALL cikeycpy(ControlBlock* cb, int ndx, void* dst, const void* src) {
  if (known_index(cb, ndx)) tvx::copy_key(cb->keytypes[ndx], dst, src);
  return 0;
}

extern "C" TVX_API int TVX_CALL cikeylen(ControlBlock* cb, int ndx, const void* key) {
  return known_index(cb, ndx) ? tvx::key_length(cb->keytypes[ndx], key) : 0;
}
