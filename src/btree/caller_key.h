// caller_key.h - giving the caller's key back after a nested find.
//
// A find converts the caller's key into the file's order for its descent
// and, once it got as far as loading an entry, back into host order,
// leaving `keyptr` at `curentry`.  A call that runs a find on the caller's
// behalf and then goes on with the caller's key puts it back with this.
#ifndef TARVEX_BTREE_CALLER_KEY_H
#define TARVEX_BTREE_CALLER_KEY_H

#include "format/byteorder.h"
#include "tarvex.h"

namespace tvx {

// The caller's key `key` of index `ndx` becomes `keyptr` again, standing
// in order `wanted`.
inline void take_back_caller_key(ControlBlock* cb, int ndx, void* key, uint32_t wanted) {
  uint32_t now = kHostOrder;
  if (cb->keyptr == key) now = cb->keyorder;
  cb->ndx = ndx;
  cb->keyptr = key;
  cb->keyorder = now;
  convert_caller_key(cb, wanted);
}

}  // namespace tvx

#endif  // TARVEX_BTREE_CALLER_KEY_H
