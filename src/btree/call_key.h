// call_key.h - the key of a TreeCall and its byte order.
//
// A call's key is converted in place between host order and the file's
// order; `keyorder` always says which it stands in.  Only the change
// between host order and the file's order counts (format/byteorder.h).
#ifndef TARVEX_BTREE_CALL_KEY_H
#define TARVEX_BTREE_CALL_KEY_H

#include "btree/btree.h"
#include "format/byteorder.h"
#include "format/indexes.h"
#include "tarvex.h"

namespace tvx {

// The call's key (index c.ndx) into order `to`.
inline void convert_call_key(const ControlBlock* cb, TreeCall& c, uint32_t to) {
  if (index_in_range(c.ndx)) convert_key(cb, c.ndx, c.key, cb->keytypes[c.ndx], c.keyorder, to);
  c.keyorder = to;
}

// After an operation run on the caller's behalf, the caller's key `key`
// of index `ndx` becomes the call's key again, standing in order `wanted`
// (the operation may have left it in host order, or moved `key` to the
// entry it loaded).
inline void take_back_key(const ControlBlock* cb, TreeCall& c, int ndx, void* key, uint32_t wanted) {
  uint32_t now = kHostOrder;
  if (c.key == key) now = c.keyorder;
  c.ndx = ndx;
  c.key = key;
  c.keyorder = now;
  convert_call_key(cb, c, wanted);
}

}  // namespace tvx

#endif  // TARVEX_BTREE_CALL_KEY_H
