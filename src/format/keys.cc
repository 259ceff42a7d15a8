// keys.cc - key copy and comparison (the order of every B-tree).
//
// compare_keys runs at every step of every search: one switch on the type,
// no allocation, no indirect calls; the rarer types live in helpers.
#include "format/keys.h"

#include <cstring>

namespace tvx {
namespace {

// An empty key of any type: empty string, zero number, length byte 0.
constexpr uint8_t kEmptyKey[8] = {};

inline int sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

inline uint16_t u16_at(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline int16_t i16_at(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t u32_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// lhs - rhs modulo 2^32, read as signed.
inline int32_t wrapped_diff(const uint8_t* l, const uint8_t* r) {
  return static_cast<int32_t>(u32_at(l) - u32_at(r));
}

// Letters A..Z equal a..z and sort as lower case; nothing else is folded,
// whatever the C library's locale says.
inline unsigned fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int compare_folded(const uint8_t* l, const uint8_t* r) {
  for (;; ++l, ++r) {
    const unsigned a = fold(*l), b = fold(*r);
    if (a != b || a == 0) return static_cast<int>(a) - static_cast<int>(b);
  }
}

inline int compare_counted(const uint8_t* l, const uint8_t* r) {
  const int ll = l[0], lr = r[0];
  const int c = std::memcmp(l + 1, r + 1, static_cast<size_t>(ll < lr ? ll : lr));
  return c ? c : ll - lr;
}

// Records of 16 and 18 bytes behind a length byte, fields in host order.
// The record is read from byte 1 whatever the length byte says; bytes the
// key does not declare (length byte below the record size) count as zero,
// so a short key is never read past its end.
int compare_record(const uint8_t* l, const uint8_t* r, size_t size) {
  uint8_t a[18] = {}, b[18] = {};
  std::memcpy(a, l + 1, l[0] < size ? l[0] : size);
  std::memcpy(b, r + 1, r[0] < size ? r[0] : size);
  int64_t d = static_cast<int>(u16_at(a)) - static_cast<int>(u16_at(b));
  if (!d) d = static_cast<int32_t>(u32_at(a + 2) - u32_at(b + 2));
  if (!d) d = static_cast<int32_t>(u32_at(a + 6) - u32_at(b + 6));
  if (!d) d = static_cast<int32_t>(u32_at(a + 10) - u32_at(b + 10));
  if (!d) d = static_cast<int>(u16_at(a + 14)) - static_cast<int>(u16_at(b + 14));
  if (!d && size == 18) d = static_cast<int>(i16_at(a + 16)) - static_cast<int>(i16_at(b + 16));
  return sign(d);
}

int unknown_type(ControlBlock* cb, int ndx) {
  if (cb) {
    cb->status = TVX_E_FAIL;
    cb->ndx = ndx;
    cb->brkerr = kBrkKeyType;
  }
  return 0;
}

int compare_code(ControlBlock* cb, int ndx, int code, const uint8_t* l, const uint8_t* r);

// Both keys are L + 1 bytes; segments are compared while they lie whole
// inside both keys.  Equal on every segment both contain -> 0.
int compare_compound(ControlBlock* cb, int ndx, const uint8_t* l, const uint8_t* r) {
  if (!cb || ndx < 0 || ndx >= static_cast<int>(sizeof cb->segtabs / sizeof cb->segtabs[0]))
    return unknown_type(cb, ndx);
  const TvxSegment* seg = segment_table(cb, ndx);
  if (!seg || segment_end(seg[0])) return 0;
  int ll = l[0], lr = r[0];
  const uint8_t* pl = l + 1;
  const uint8_t* pr = r + 1;
  for (int i = 0; i < kMaxSegments; ++i) {
    const int code = key_code(seg[i].type);
    const int nl = bounded_key_length(code, pl, ll);
    const int nr = bounded_key_length(code, pr, lr);
    if (nl < 0 || nr < 0) return 0;  // the segment would run past a key's end
    const int c = code == TVX_KEY_COMPOUND ? compare_counted(pl, pr) : compare_code(cb, ndx, code, pl, pr);
    if (c) return seg[i].descending ? (c < 0 ? 1 : -1) : c;
    pl += nl;
    pr += nr;
    ll -= nl;
    lr -= nr;
    if (ll <= 0 || lr <= 0) return 0;
    if (i + 1 < kMaxSegments && segment_end(seg[i + 1])) return 0;
  }
  return 0;
}

int compare_code(ControlBlock* cb, int ndx, int code, const uint8_t* l, const uint8_t* r) {
  switch (code) {
    case TVX_KEY_STRING:
      return compare_strings(l, r);
    case TVX_KEY_ISTRING:
      return compare_folded(l, r);
    case TVX_KEY_COUNTED:
    case TVX_KEY_COUNTED18:
    case TVX_KEY_COUNTED19:
    case TVX_KEY_COUNTED20:
      return compare_counted(l, r);
    case TVX_KEY_LONGDIFF:
      return wrapped_diff(l, r);
    case TVX_KEY_SHORT:
      return static_cast<int>(i16_at(l)) - static_cast<int>(i16_at(r));
    case TVX_KEY_LONG:
      return sign(wrapped_diff(l, r));
    case TVX_KEY_FLOAT: {
      float a, b;
      std::memcpy(&a, l, sizeof a);
      std::memcpy(&b, r, sizeof b);
      const float d = a - b;  // NaN: neither > 0 nor == 0
      return d > 0 ? 1 : (d == 0 ? 0 : -1);
    }
    case TVX_KEY_DOUBLE: {
      double a, b;
      std::memcpy(&a, l, sizeof a);
      std::memcpy(&b, r, sizeof b);
      const double d = a - b;
      return d > 0 ? 1 : (d == 0 ? 0 : -1);
    }
    case TVX_KEY_COMPOUND:
      return compare_compound(cb, ndx, l, r);
    case TVX_KEY_BYTES6:
      return std::memcmp(l, r, 6);
    case TVX_KEY_USHORT: {
      const uint16_t a = u16_at(l), b = u16_at(r);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    case TVX_KEY_REC16:
      return compare_record(l, r, 16);
    case TVX_KEY_REC18:
      return compare_record(l, r, 18);
    default:
      return unknown_type(cb, ndx);
  }
}

// NaN patterns: all exponent bits set and a nonzero fraction, either sign.
bool float_is_nan(const uint8_t* p, bool reversed) {
  uint32_t b = u32_at(p);
  if (reversed) b = __builtin_bswap32(b);
  return (b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0;
}
bool double_is_nan(const uint8_t* p, bool reversed) {
  uint64_t b;
  std::memcpy(&b, p, sizeof b);
  if (reversed) b = __builtin_bswap64(b);
  return (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull) != 0;
}

bool segment_has_nan(int code, const uint8_t* p, bool reversed) {
  return (code == TVX_KEY_FLOAT && float_is_nan(p, reversed)) || (code == TVX_KEY_DOUBLE && double_is_nan(p, reversed));
}

}  // namespace

bool key_has_nan(const ControlBlock* cb, int ndx, int type, const void* key, bool reversed) {
  if (!key) return false;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const int code = key_code(type);
  if (code != TVX_KEY_COMPOUND) return segment_has_nan(code, k, reversed);
  const TvxSegment* seg = segment_table(cb, ndx);
  if (!seg) return false;
  int left = k[0];
  const uint8_t* p = k + 1;
  for (int i = 0; i < kMaxSegments && !segment_end(seg[i]) && left > 0; ++i) {
    const int segcode = key_code(seg[i].type);
    const int n = bounded_key_length(segcode, p, left);
    if (n < 0) return false;  // the segment would run past the key's end
    if (segment_has_nan(segcode, p, reversed)) return true;
    p += n;
    left -= n;
  }
  return false;
}

int copy_key(int type, void* dst, const void* src) {
  if (!src) src = kEmptyKey;
  const int n = key_length(type, src);
  if (n <= 0 || !dst) return 0;
  std::memmove(dst, src, static_cast<size_t>(n));
  return n;
}

int compare_keys(ControlBlock* cb, int ndx, int type, const void* lhs, const void* rhs) {
  return compare_code(cb, ndx, key_code(type), static_cast<const uint8_t*>(lhs), static_cast<const uint8_t*>(rhs));
}

int check_segment_table(const TvxSegment* seg) {
  if (!seg) return 0;
  for (int i = 0; i <= kMaxSegments; i++) {
    const int type = seg[i].type;
    if (type == TVX_KEY_END_SEGMENTS) return i == 0 ? TVX_E_SEGTABLE : 0;
    if (type > 20 || type == TVX_KEY_COMPOUND) return TVX_E_SEGTABLE;
  }
  return TVX_E_SEGTABLE;
}

}  // namespace tvx
