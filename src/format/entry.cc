/*
 * Works on single variable-length entries whose first byte counts the bytes behind it.
 * stored_key_length() bounds a key by that byte, and same_record() relies on it before comparing.
 * Record values and child numbers are converted on the way in and out, while the builders copy key
 * bytes as they stand; only host_order_copy() turns a key, and then in the caller's buffer.
 */
#include "format/entry.h"

#include <cstring>

#include "format/indexes.h"
#include "format/keys.h"

namespace tvx {

int stored_key_length(const ControlBlock* cb, const uint8_t* e, bool branch) {
  const int ndx = e[offsetof(EntryHeader, ndx)];
  // Checked first because ndx subscripts keytypes below.
  if (ndx < kMinIndex || ndx > kMaxIndex) return -1;
  const int avail = e[0] - (branch ? kBranchOverhead : kLeafOverhead);
  const int n = bounded_key_length(key_code(cb->keytypes[ndx]), e + kEntryKeyOffset, avail);
  // In a leaf, room left behind the key is its data fragment, so only a branch needs an exact fit.
  if (n < 0 || (branch && n != avail)) return -1;
  return n;
}

bool key_type_converts(int type) {
  switch (key_code(type)) {
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_SHORT:
    case TVX_KEY_LONG:
    case TVX_KEY_FLOAT:
    case TVX_KEY_DOUBLE:
    case TVX_KEY_COMPOUND:
    case TVX_KEY_USHORT:
      return true;
    default:
      return false;
  }
}

const uint8_t* host_order_copy(const ControlBlock* cb, int ndx, const uint8_t* key, int len, uint32_t order,
                               uint8_t* buf) {
  const int type = cb->keytypes[ndx];
  // The length is tested before the copy because buf has room for kKeyBufferSize bytes. When key
  // itself comes back, buf is left unwritten, so use only the returned pointer.
  if (!key_type_converts(type) || len <= 0 || len > kKeyBufferSize) return key;
  std::memcpy(buf, key, static_cast<size_t>(len));
  convert_key(cb, ndx, buf, type, order, kHostOrder);
  return buf;
}

int32_t child_of_entry(const ControlBlock* cb, const uint8_t* e) {
  if (e[0] < kChildSize) return -1;
  // The child number ends the entry: with length byte 20 the entry spans bytes 0..20 and the child
  // 17..20.
  const int32_t c = static_cast<int32_t>(load32(e + e[0] + 1 - kChildSize, file_order(cb)));
  return c < 0 ? -1 : c;
}

void set_child_of_entry(const ControlBlock* cb, uint8_t* e, uint32_t child) {
  store32(e + e[0] + 1 - kChildSize, child, file_order(cb));
}

bool same_record(const ControlBlock* cb, const uint8_t* e, const uint8_t* head, int keylen) {
  constexpr size_t kRc = offsetof(EntryHeader, rcval);
  // The measured length must match before memcmp runs, which keeps the comparison inside e. Both
  // entries are in file order, so raw bytes suffice.
  return e[offsetof(EntryHeader, ndx)] == head[offsetof(EntryHeader, ndx)] &&
         stored_key_length(cb, e, false) == keylen &&
         std::memcmp(e + kRc, head + kRc, kEntryKeyOffset - kRc + static_cast<size_t>(keylen)) == 0;
}

void make_leaf_entry(const ControlBlock* cb, uint8_t* out, int ndx, const uint8_t* key, int keylen, uint32_t rcval,
                     uint8_t fbyte, const uint8_t* data, int datalen) {
  // The sum must not exceed 255, the most a length byte holds.
  out[0] = static_cast<uint8_t>(keylen + datalen + kLeafOverhead);
  out[offsetof(EntryHeader, ndx)] = static_cast<uint8_t>(ndx);
  out[offsetof(EntryHeader, dbyte)] = fbyte;
  store32(out + offsetof(EntryHeader, rcval), rcval, file_order(cb));
  std::memcpy(out + kEntryKeyOffset, key, static_cast<size_t>(keylen));
  if (datalen > 0) std::memcpy(out + kEntryKeyOffset + keylen, data, static_cast<size_t>(datalen));
}

void make_branch_entry(const ControlBlock* cb, const uint8_t* e, int keylen, uint32_t child, uint8_t* out) {
  std::memcpy(out, e, static_cast<size_t>(kEntryKeyOffset + keylen));
  // Replaces the length byte just copied from e, which may have counted a leaf's data.
  out[0] = static_cast<uint8_t>(keylen + kBranchOverhead);
  store32(out + kEntryKeyOffset + keylen, child, file_order(cb));
}

}  // namespace tvx
