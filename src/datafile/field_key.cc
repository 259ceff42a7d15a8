// field_key.cc - building a field's key (field_key.h).
#include "datafile/field_key.h"

#include <cstring>

#include "datafile/packed_record.h"
#include "format/byteorder.h"
#include "format/indexes.h"
#include "format/keys.h"

namespace tvx {
namespace {

// Bytes a key may hold after its length byte, and characters of a string
// key before its NUL.
constexpr int kMaxKeyBody = 241;
// A segment's longest length when its descriptor says 0.
constexpr int kDefaultSegmentLength = 242;
// The offsets are counted by hand because a descriptor is read as raw bytes below; the assertion
// stops the build if TvxSegment is laid out differently.
constexpr size_t kSegmentTypeAt = 0;
constexpr size_t kSegmentFieldAt = 1;
constexpr size_t kSegmentLengthAt = 5;
static_assert(offsetof(TvxSegment, type) == kSegmentTypeAt && offsetof(TvxSegment, field) == kSegmentFieldAt &&
                  offsetof(TvxSegment, maxlen) == kSegmentLengthAt,
              "segment descriptor offsets");

// A real address for empty values, so that memchr and memcpy get a valid pointer even for a length
// of 0.
const uint8_t kNoBytes[1] = {0};

bool string_code(int code) { return code == TVX_KEY_STRING || code == TVX_KEY_ISTRING; }
bool counted_code(int code) {
  return code == TVX_KEY_COUNTED || (code >= TVX_KEY_REC16 && code <= TVX_KEY_COUNTED20);
}

// Characters before the first NUL, or all v.len bytes when there is none: the bytes "ab", NUL, "c"
// with len 4 give 2.
int string_chars(const ValueBytes& v) {
  const void* z = std::memchr(v.p, 0, static_cast<size_t>(v.len));
  return z ? static_cast<int>(static_cast<const uint8_t*>(z) - v.p) : v.len;
}

// One part of a key of type `code` made from `v`, its content cut to
// `most` bytes, at `out` (`room` bytes): the bytes written, -37 a type
// without a key form here, -26 no room.
int key_part(int code, const ValueBytes& v, int most, uint8_t* out, int room) {
  int n;
  if (string_code(code) || counted_code(code)) {
    n = string_code(code) ? string_chars(v) : v.len;
    if (n > most) n = most;
    // The extra byte is the NUL of a string or the count byte in front of a counted value. Room is
    // tested before anything is written.
    if (n + 1 > room) return TVX_E_FIELDVAL;
    uint8_t* body = out;
    if (string_code(code))
      out[n] = 0;
    else
      *body++ = static_cast<uint8_t>(n);
    std::memcpy(body, v.p, static_cast<size_t>(n));
    return n + 1;
  }
  n = fixed_key_width(code);
  if (n == 0) return TVX_E_SEGTABLE;
  if (n > room) return TVX_E_FIELDVAL;
  // Zeros go in first, so a value shorter than the key's width, or an empty one, leaves a defined
  // tail.
  std::memset(out, 0, static_cast<size_t>(n));
  std::memcpy(out, v.p, static_cast<size_t>(v.len < n ? v.len : n));
  return n;
}

// The comparison is unsigned, so a segment's field number with its high bit set counts as beyond
// the list instead of turning into a negative index.
ValueBytes value_of(const FieldList& list, FieldValues& values, uint32_t fieldno) {
  ValueBytes v{kNoBytes, 0};
  if (fieldno < static_cast<uint32_t>(list.count()) && !values.value(static_cast<int>(fieldno), &v))
    v = ValueBytes{kNoBytes, 0};
  return v;
}

// Segments are appended from byte 1 on; byte 0 gets their total once it is known. Two strings of
// 100 characters take 101 bytes each with their NULs, so key[0] becomes 202.
int compound_key(const ControlBlock* cb, int ndx, const FieldList& list, FieldValues& values, uint8_t* key) {
  const TvxSegment* table = segment_table(cb, ndx);
  if (!table) return TVX_E_SEGTABLE;
  int pos = 1;
  for (int i = 0; i < kMaxSegments; i++) {
    uint8_t seg[sizeof(TvxSegment)];
    std::memcpy(seg, table + i, sizeof seg);
    const int code = key_code(seg[kSegmentTypeAt]);
    if (code == TVX_KEY_END_SEGMENTS) break;
    uint32_t fieldno;
    // The field number starts at byte 1 of the descriptor, which is not aligned for a uint32_t,
    // hence the copy.
    std::memcpy(&fieldno, seg + kSegmentFieldAt, sizeof fieldno);
    const int most = seg[kSegmentLengthAt] ? seg[kSegmentLengthAt] : kDefaultSegmentLength;
    const int n = key_part(code, value_of(list, values, fieldno), most, key + pos, kFieldKeySize - pos);
    if (n < 0) return n;
    pos += n;
  }
  // The buffer has room for more than a key may hold, so the limit is tested separately: one
  // string segment of 242 characters fits the buffer with its NUL, but its 243 bytes are refused
  // here.
  if (pos - 1 > kMaxKeyBody) return TVX_E_FIELDVAL;
  key[0] = static_cast<uint8_t>(pos - 1);
  return 0;
}

}  // namespace

// A fixed-size value points into scratch_, which the next call overwrites, so a caller must use it
// up before asking for another field.
bool CallerValues::value(int fieldno, ValueBytes* v) {
  const FieldDesc f = list_.at(fieldno);
  switch (f.type) {
    case kFieldString: {
      // The length found counts the NUL, so "abc" gives 4 and a value of 3 bytes. Without a NUL
      // the value is the whole declared length.
      const int n = bounded_string_length(f.var, f.length);
      *v = ValueBytes{f.var, n > 0 ? n - 1 : (f.length > 0 ? f.length : 0)};
      return true;
    }
    case kFieldBytes:
      *v = ValueBytes{f.var, f.length > 0 ? f.length : 0};
      return true;
    case kFieldCompound:
      *v = ValueBytes{kNoBytes, 0};
      return true;
    default:
      if (!known_field_type(f.type)) return false;
      encode_fixed_value(f.type, f.var, scratch_, file_order(cb_));
      *v = ValueBytes{scratch_, fixed_value_width(f.type)};
      return true;
  }
}

// On a failure `key` may be partly written and is not converted.
int field_key(ControlBlock* cb, int ndx, const FieldList& list, FieldValues& values, int fieldno, KeyUse use,
              uint8_t* key) {
  if (!index_in_range(ndx)) return TVX_E_RANGE;
  const int type = cb->keytypes[ndx];
  const int code = key_code(type);
  int rc = 0;
  if (code == TVX_KEY_COMPOUND) {
    rc = compound_key(cb, ndx, list, values, key);
  } else {
    ValueBytes v = value_of(list, values, static_cast<uint32_t>(fieldno));
    // Must come before key_part, which would cut without telling: a value of 300 bytes is refused
    // for a key to add, but becomes its first 241 bytes for other uses.
    if (counted_code(code) && v.len > kMaxKeyBody) {
      if (use == KeyUse::kAdd) return TVX_E_FIELDVAL;
      v.len = kMaxKeyBody;
    }
    rc = key_part(code, v, kMaxKeyBody, key, kFieldKeySize);
    // No segment table is involved on this path, so a type without a key form is reported as a
    // fault of the index's key type.
    if (rc == TVX_E_SEGTABLE) return TVX_E_KEYTYPE;
    // key_part returns a byte count; callers of this function expect 0 for success.
    if (rc > 0) rc = 0;
  }
  if (rc == 0) convert_key(cb, ndx, key, type, file_order(cb), kHostOrder);
  return rc;
}

}  // namespace tvx
