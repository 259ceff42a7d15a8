// entry.h - reading and building the entries of a node (layout in
// node_format.h).
//
// A stored key is trusted only after stored_key_length() has measured it
// inside its entry by its index's key type: a leaf entry must hold the key
// whole, a branch entry exactly the key and the child number.  Keys and
// words inside entries stay in the file's byte order; a stored key is
// brought into host order in a copy, and only for key types that convert.
#ifndef TARVEX_FORMAT_ENTRY_H
#define TARVEX_FORMAT_ENTRY_H

#include <cstdint>

#include "format/byteorder.h"
#include "format/node_format.h"
#include "tarvex.h"

namespace tvx {

// Room for any key or entry copy.
constexpr int kKeyBufferSize = 256;

// Length of the key stored in entry `e`, or -1 when it does not fit the
// entry (damage).  `branch`: e is a branch entry.
int stored_key_length(const ControlBlock* cb, const uint8_t* e, bool branch);
// Whether keys of key type `type` change between byte orders.
bool key_type_converts(int type);
// The key `key` of index `ndx`, standing in order `order`, as seen in host
// order: the key itself, or a converted copy in `buf`.
const uint8_t* host_order_copy(const ControlBlock* cb, int ndx, const uint8_t* key, int len, uint32_t order,
                               uint8_t* buf);
inline const uint8_t* host_order_key(const ControlBlock* cb, int ndx, const uint8_t* key, int len, uint32_t order,
                                     uint8_t* buf) {
  return is_reversed(order) ? host_order_copy(cb, ndx, key, len, order, buf) : key;
}

inline uint32_t entry_rcval(const uint8_t* e, uint32_t flag) { return load32(e + offsetof(EntryHeader, rcval), flag); }
// Child number of a branch entry; -1 for an end slot or a negative number.
int32_t child_of_entry(const ControlBlock* cb, const uint8_t* e);
void set_child_of_entry(const ControlBlock* cb, uint8_t* e, uint32_t child);
// Fragment length of a leaf entry whose key is `keylen` long.
inline int fragment_length(const uint8_t* e, int keylen) { return e[0] - keylen - kLeafOverhead; }

// Leaf entry e carries the index, record value and key (of `keylen`
// bytes) of `head`, the first fragment of an entry: it continues its data.
bool same_record(const ControlBlock* cb, const uint8_t* e, const uint8_t* head, int keylen);

// Builds a leaf entry in `out` (at least 252 bytes): key of `keylen` bytes in
// file order, record value in host order, `datalen` bytes of data.
void make_leaf_entry(const ControlBlock* cb, uint8_t* out, int ndx, const uint8_t* key, int keylen, uint32_t rcval,
                     uint8_t fbyte, const uint8_t* data, int datalen);
// Builds in `out` a branch entry from the prefix of entry `e` (whose key is
// `keylen` long) and the child number.
void make_branch_entry(const ControlBlock* cb, const uint8_t* e, int keylen, uint32_t child, uint8_t* out);

}  // namespace tvx

#endif  // TARVEX_FORMAT_ENTRY_H
