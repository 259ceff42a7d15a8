// keys.h - key types: length, copy and comparison.
//
// A key type is a byte whose bits 0..4 select the type.  The comparison
// defines the order of the entries in every B-tree, so it is part of the
// file format and must stay exactly as it is, including the places where it
// is not the arithmetic order:
//
//   type  layout                       length      comparison
//    0    NUL-terminated string        strlen + 1  bytes as unsigned (strcmp)
//    1    NUL-terminated string        strlen + 1  same, A..Z folded to a..z
//    2    length byte L, L bytes       L + 1       counted bytes
//    3    32-bit integer               4           wrapped difference, raw
//    4    signed 16-bit integer        2           signed difference, raw
//    5    32-bit integer               4           sign of the wrapped difference
//    6    32-bit float                 4           sign of lhs - rhs (float); NaN -> -1
//    7    64-bit float                 8           sign of lhs - rhs (double); NaN -> -1
//    8    compound: L, then segments   L + 1       segment by segment
//    9    6 bytes                      6           memcmp
//   10    unsigned 16-bit integer      2           -1 / 0 / 1
//   16    length byte, 16-byte record  byte 0 + 1  record fields (host order)
//   17    length byte, 18-byte record  byte 0 + 1  record fields (host order)
//  18-20  length byte L, L bytes       L + 1       counted bytes
//  other  -                            0           error: status -1, brkerr 1, 0
//
// Counted bytes: memcmp over the shorter content, then the length
// difference (a prefix sorts first).  Keys are compared in host order; the
// tree code converts stored keys before it compares them.
//
// Compound keys follow the index's segment table (`segtabs[ndx]`, 11-byte
// TvxSegment descriptors ended by type 31).  Damaged keys or tables never
// make the key code read outside the key: a segment is used only when it
// lies whole inside the key's declared length (L + 1 bytes), the walk stops
// at the first one that does not, and at most kMaxSegments descriptors are
// visited.  A compound segment inside a compound key has no meaning of its
// own; it is treated as a length byte and its bytes (counted, no conversion).
//
// Not-a-number keys (types 6 and 7, alone or as a segment) compare as
// smaller than every key on whichever side they stand, so an index that
// holds one stops finding its other entries.  New keys are refused with
// key_has_nan; keys already stored compare as they always did.
#ifndef TARVEX_FORMAT_KEYS_H
#define TARVEX_FORMAT_KEYS_H

#include <cstdint>
#include <bit>
#include <cstring>

#include "tarvex.h"

namespace tvx {

constexpr int kKeyTypeMask = 0x1F;
// The most descriptors a segment table may hold before its end marker
// (open refuses longer tables); the key code never walks further.
constexpr int kMaxSegments = 243;
// `brkerr` noted by a comparison of an unknown key type.
constexpr int kBrkKeyType = 1;

// Word-at-a-time helpers for terminated strings.  On a little-endian host
// the lowest marked byte of zero_bytes() is exactly the first zero byte in
// memory (a borrow only marks bytes after a real zero).
inline uint32_t word_at(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline uint32_t zero_bytes(uint32_t w) { return (w - 0x01010101u) & ~w & 0x80808080u; }
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
// The first byte, in memory order, of a word with a nonzero mask x
// (little-endian hosts).
inline int first_marked_byte(uint32_t x) { return __builtin_ctz(x) >> 3; }

// Length with its terminator of the string at p within `avail` bytes; -1
// when no terminator lies inside them.
inline int bounded_string_length(const uint8_t* p, int avail) {
  int n = 0;
  if constexpr (kLittleEndianHost) {
    for (; n + 4 <= avail; n += 4)
      if (const uint32_t z = zero_bytes(word_at(p + n))) return n + first_marked_byte(z) + 1;
  }
  for (; n < avail; n++)
    if (!p[n]) return n + 1;
  return -1;
}

// Terminated strings (type 0) in strcmp's order, bytes unsigned: the
// difference of the first pair of bytes that differ, 0 when equal.  Our
// own, so that every platform gives the same value.
inline int compare_strings(const uint8_t* l, const uint8_t* r) {
  while (*l && *l == *r) {
    l++;
    r++;
  }
  return static_cast<int>(*l) - static_cast<int>(*r);
}

// The type selected by a key-type byte.
inline int key_code(int type) { return type & kKeyTypeMask; }

// Byte width of the fixed-size types, 0 for the others.
inline int fixed_key_width(int code) {
  switch (code) {
    case TVX_KEY_SHORT:
    case TVX_KEY_USHORT:
      return 2;
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG:
    case TVX_KEY_FLOAT:
      return 4;
    case TVX_KEY_BYTES6:
      return 6;
    case TVX_KEY_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// Types whose length is their first byte + 1.
inline bool counted_layout(int code) {
  return code == TVX_KEY_COUNTED || code == TVX_KEY_COMPOUND || (code >= TVX_KEY_REC16 && code <= TVX_KEY_COUNTED20);
}

// Length in bytes of `key` under key type `type`; 0 for a null key or an
// unknown type.
inline int key_length(int type, const void* key) {
  if (!key) return 0;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const int code = key_code(type);
  if (code == TVX_KEY_STRING || code == TVX_KEY_ISTRING)
    return static_cast<int>(std::strlen(reinterpret_cast<const char*>(k))) + 1;
  if (counted_layout(code)) return k[0] + 1;
  return fixed_key_width(code);
}

// Length of a key of type `code` (already masked) that starts at `p` and
// may use at most `avail` bytes; -1 when it would run past them.  Unknown
// types have length 0.
inline int bounded_key_length(int code, const uint8_t* p, int avail) {
  if (avail < 0) return -1;
  if (code == TVX_KEY_STRING || code == TVX_KEY_ISTRING) return bounded_string_length(p, avail);
  int n;
  if (counted_layout(code)) {
    if (avail < 1) return -1;
    n = p[0] + 1;
  } else {
    n = fixed_key_width(code);
  }
  return n <= avail ? n : -1;
}

// The segment table of index `ndx`, or null when there is none or `ndx`
// lies outside the block's table (0..51).
inline const TvxSegment* segment_table(const ControlBlock* cb, int ndx) {
  if (!cb || ndx < 0 || ndx >= static_cast<int>(sizeof cb->segtabs / sizeof cb->segtabs[0])) return nullptr;
  return static_cast<const TvxSegment*>(cb->segtabs[ndx]);
}
inline bool segment_end(const TvxSegment& s) { return key_code(s.type) == TVX_KEY_END_SEGMENTS; }
// Checks a caller's segment table: 0 (also for none), or -37 when it is
// empty, holds more than kMaxSegments descriptors before its end marker,
// or names a type above 20 (or a compound key inside a compound key, which
// has no meaning).
int check_segment_table(const TvxSegment* seg);

// Copies a key of type `type` from `src` to `dst` (a null `src` is an empty
// key: eight zero bytes).  Returns the bytes copied (0 for an unknown type
// or a null `dst`).
int copy_key(int type, void* dst, const void* src);

// Compares two keys of type `type` (host order): <0 lhs first, 0 equal,
// >0 lhs after; only the sign counts.  Compound keys use `segtabs[ndx]`.
// An unknown type (or a compound key whose `ndx` lies outside the block's
// table) notes status -1, ndx, brkerr 1 in `cb` when there is one, and
// yields 0.
int compare_keys(ControlBlock* cb, int ndx, int type, const void* lhs, const void* rhs);

// True when `key` of type `type` is a not-a-number float (6) or double (7),
// or a compound key (8, walked by `segtabs[ndx]` as compare_keys walks it)
// with such a segment.  `reversed`: the key stands byte-reversed (a file
// of the other byte order); the test is on bit patterns only.
bool key_has_nan(const ControlBlock* cb, int ndx, int type, const void* key, bool reversed);

}  // namespace tvx

#endif  // TARVEX_FORMAT_KEYS_H
