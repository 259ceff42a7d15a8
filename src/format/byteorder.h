// byteorder.h - conversion between host order and an index file's order.
//
// A file is written either in host order or fully byte-reversed, chosen at
// create and fixed for its life.  The conversion flag is the first byte of
// the file's byte-order word (`byteorder`, never converted itself): 1 means
// host order and nothing is ever touched; any other value means every
// multi-byte field is reversed on disk.  Only "1 or not 1" matters, so
// flags are passed as full 32-bit values (`keyorder` is a u32 and must not
// be truncated into a byte that happens to read 1).
//
// Every conversion is in place or value-to-value and is its own inverse.
// Floating-point fields are handled as bit patterns only: a float or double
// never passes through an FPU register here, because an x87 load quietens
// signalling NaNs and the stored pattern must survive bit for bit.
//
// Where it runs: the file header as a whole at every read and write, the
// 18-byte node header whenever a node moves between disk and the cache, the
// words inside entries where the tree code reads them (load/store below),
// and keys field by field according to their key type (convert_key).
#ifndef TARVEX_FORMAT_BYTEORDER_H
#define TARVEX_FORMAT_BYTEORDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/file_header.h"
#include "format/indexes.h"
#include "format/node_format.h"
#include "tarvex.h"

namespace tvx {

// The flag that means "host order: convert nothing", and one that means
// "reversed" (any other value would do).
constexpr uint32_t kHostOrder = 1;
constexpr uint32_t kReversed = 0;

// The conversion flag of a byte-order word (its first byte).
inline uint32_t order_flag(const uint8_t* word) { return word[0]; }
// The conversion flag of the block's file.
inline uint32_t file_order(const ControlBlock* cb) { return cb->byteorder[0]; }
inline bool is_reversed(uint32_t flag) { return flag != kHostOrder; }

// ---- primitives: value in, value out; unchanged when the flag is 1 -------
inline uint16_t conv16(uint16_t v, uint32_t flag) { return is_reversed(flag) ? __builtin_bswap16(v) : v; }
inline uint32_t conv32(uint32_t v, uint32_t flag) { return is_reversed(flag) ? __builtin_bswap32(v) : v; }
// 32-bit float, on its bit pattern.
inline uint32_t conv_float_bits(uint32_t bits, uint32_t flag) { return conv32(bits, flag); }
// 64-bit float, on its bit pattern: all eight bytes reversed (each half
// reversed and the halves exchanged).
inline uint64_t conv_double_bits(uint64_t bits, uint32_t flag) {
  return is_reversed(flag) ? __builtin_bswap64(bits) : bits;
}

// ---- unaligned fields in file order -------------------------------------
inline uint16_t load16(const void* p, uint32_t flag) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return conv16(v, flag);
}
inline uint32_t load32(const void* p, uint32_t flag) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return conv32(v, flag);
}
inline void store16(void* p, uint16_t v, uint32_t flag) {
  v = conv16(v, flag);
  std::memcpy(p, &v, sizeof v);
}
inline void store32(void* p, uint32_t v, uint32_t flag) {
  v = conv32(v, flag);
  std::memcpy(p, &v, sizeof v);
}

// ---- in place ------------------------------------------------------------
inline void conv16_at(void* p, uint32_t flag) {
  if (is_reversed(flag)) store16(p, load16(p, kHostOrder), flag);
}
inline void conv32_at(void* p, uint32_t flag) {
  if (is_reversed(flag)) store32(p, load32(p, kHostOrder), flag);
}
inline void conv64_at(void* p, uint32_t flag) {
  if (!is_reversed(flag)) return;
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// ---- structured conversions ---------------------------------------------
// The 558-byte file header: every 32-bit word (updcount, the magic words,
// the tree-0 and allocation words, custlen, the 50 tree roots, loghead and
// logkept).  The byte-order word and the byte areas (reserved, custom data,
// key types, tree numbers, heights) are never touched.  Reading converts
// with header_order() of the buffer itself; writing converts with the
// block's flag and converts back after the write.
void convert_header(void* header, uint32_t flag);
// The flag recorded in a header buffer, whatever order the buffer is in.
inline uint32_t header_order(const void* header) {
  return order_flag(static_cast<const uint8_t*>(header) + offsetof(FileHeader, byteorder));
}

// The 18-byte node header: child0, rightsib, leftsib (32-bit) and level,
// count, free (16-bit).  The entry area behind it stays in file order.
inline void convert_node_header(void* node, uint32_t flag) {
  if (!is_reversed(flag)) return;
  uint8_t* n = static_cast<uint8_t*>(node);
  conv32_at(n + offsetof(NodeHeader, child0), flag);
  conv32_at(n + offsetof(NodeHeader, rightsib), flag);
  conv32_at(n + offsetof(NodeHeader, leftsib), flag);
  conv16_at(n + offsetof(NodeHeader, level), flag);
  conv16_at(n + offsetof(NodeHeader, count), flag);
  conv16_at(n + offsetof(NodeHeader, free), flag);
}

// True when a key standing in order `from` must be reversed to stand in
// order `to`: only the change between host order (1) and file order counts,
// so converting to file order twice reverses once.
inline bool key_order_changes(uint32_t from, uint32_t to) {
  return (to == kHostOrder) != (from == kHostOrder);
}

// Reverses a key of index `ndx` (1..50, else nothing happens) in place,
// field by field according to its key type (bits 0..4 of `type`).
// Compound keys are walked by the index's segment table (`segtabs[ndx]`);
// the walk never touches a byte outside the key's declared length and
// never visits more than kMaxSegments descriptors.
void reverse_key(const ControlBlock* cb, int ndx, void* key, int type);
// Converts such a key in place from order `from` to order `to`.
inline void convert_key(const ControlBlock* cb, int ndx, void* key, int type, uint32_t from, uint32_t to) {
  if (key_order_changes(from, to)) reverse_key(cb, ndx, key, type);
}

// Converts the caller's key (`keyptr`, index `ndx`, its key type) from
// `keyorder` to `to`, then records `to` in `keyorder`.
inline void convert_caller_key(ControlBlock* cb, uint32_t to) {
  const int ndx = cb->ndx;
  if (index_in_range(ndx)) convert_key(cb, ndx, cb->keyptr, cb->keytypes[ndx], cb->keyorder, to);
  cb->keyorder = to;
}

}  // namespace tvx

#endif  // TARVEX_FORMAT_BYTEORDER_H
