// record_format.h - the field descriptors of a data file's field list and
// the packed record stored as the data of an index-49 entry.
//
// Field descriptor (10 bytes, packed, in the caller's memory; TvxField of
// tarvex.h is the same record; a list ends with a descriptor of type 'E'):
//
//   off  size  field    meaning
//     0     1  type     S string+NUL, B bytes, M 6 bytes, X compound key
//                       (no value), H/I 16-bit int, U 16-bit value, L 32-bit
//                       int, F float, D double, E end of list
//     1     1  keytype  key type of the field's index; 'N' (and 'E') = not
//                       indexed; 'S' stands for key type 0
//     2     1  dups     'D' duplicates allowed, 'U'/'N' unique
//     3     2  length   S: buffer size with the NUL; B: byte count (in/out:
//                       a read puts the stored count here)
//     5     1  ndx      index number 0..45 (0 when not indexed)
//     6     4  var      the caller's variable (a pointer at an odd offset:
//                       read it with memcpy, never through a cast)
//
// The field number of a descriptor is its position in the list, from 0.
//
// Packed record (all 16-bit and wider values in the file's byte order):
//
//   off  size  field
//     0     2  list hash of the field list it was packed with
//     2     2  checksum: s = (s + b) * 2 mod 65536 over bytes 4 .. end;
//              a reader checks only its low 8 bits
//     4     1  tag byte (the block's `rectag`)
//     5   ...  stored fields in rising field-number order, each: u16 field
//              number; for B a u16 byte count; the value (L/F 4, D 8,
//              H/I/U 2, M 6 unconverted, S the string and its NUL, B the
//              bytes, X nothing)
//   end     2  0xFFFF end mark
//
// A field that is not indexed and holds its empty value (0, 0.0, six zero
// bytes, "", a B count of 0) is left out; X fields are left out unless
// indexed; indexed fields are always stored.  A record with nothing stored
// is 7 bytes long.
//
// List hash: h = 2*(2*(2*(2*(h + type) + keytype) + dups) + ndx) mod 65536
// over every descriptor before the end (bytes 0, 1, 2, 5 unsigned).
#ifndef TARVEX_FORMAT_RECORD_FORMAT_H
#define TARVEX_FORMAT_RECORD_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tarvex.h"

namespace tvx {

// ---- field descriptors ------------------------------------------------------
constexpr size_t kFieldDescSize = 10;
constexpr size_t kFieldTypeAt = 0;
constexpr size_t kFieldKeyTypeAt = 1;
constexpr size_t kFieldDupsAt = 2;
constexpr size_t kFieldLengthAt = 3;
constexpr size_t kFieldIndexAt = 5;
constexpr size_t kFieldVarAt = 6;
static_assert(sizeof(TvxField) == kFieldDescSize, "field descriptor size");
static_assert(offsetof(TvxField, type) == kFieldTypeAt && offsetof(TvxField, keytype) == kFieldKeyTypeAt &&
                  offsetof(TvxField, dups) == kFieldDupsAt && offsetof(TvxField, length) == kFieldLengthAt &&
                  offsetof(TvxField, ndx) == kFieldIndexAt && offsetof(TvxField, var) == kFieldVarAt,
              "field descriptor offsets");

// Field types.
constexpr uint8_t kFieldString = 'S';
constexpr uint8_t kFieldBytes = 'B';
constexpr uint8_t kFieldSix = 'M';
constexpr uint8_t kFieldCompound = 'X';
constexpr uint8_t kFieldShortH = 'H';
constexpr uint8_t kFieldShortI = 'I';
constexpr uint8_t kFieldUShort = 'U';
constexpr uint8_t kFieldLong = 'L';
constexpr uint8_t kFieldFloat = 'F';
constexpr uint8_t kFieldDouble = 'D';
constexpr uint8_t kFieldEnd = 'E';

// Key-type letters of a descriptor (beside the key types 0..20).
constexpr uint8_t kKeyNotIndexed = 'N';
constexpr uint8_t kKeyEndLetter = 'E';
constexpr uint8_t kKeyStringLetter = 'S';
// Duplicates letters.
constexpr uint8_t kDupsAllowed = 'D';
constexpr uint8_t kDupsUnique = 'U';
constexpr uint8_t kDupsNone = 'N';

constexpr int kMaxFieldLength = 31232;
constexpr int kMaxKeyedFieldLength = 242;
// A list walk gives up after this many descriptors without an end.
constexpr int kMaxFieldDescriptors = 65535;
// Field numbers read back as signed 16-bit values: a stored field's number
// must stay below 0x8000.
constexpr int kMaxStoredFieldNumber = 0x7FFF;

// One descriptor as read from the caller's memory.
struct FieldDesc {
  uint8_t type;
  uint8_t keytype;
  uint8_t dups;
  int16_t length;
  uint8_t ndx;
  uint8_t* var;
};
inline FieldDesc read_field_desc(const uint8_t* d) {
  FieldDesc f;
  f.type = d[kFieldTypeAt];
  f.keytype = d[kFieldKeyTypeAt];
  f.dups = d[kFieldDupsAt];
  std::memcpy(&f.length, d + kFieldLengthAt, sizeof f.length);
  f.ndx = d[kFieldIndexAt];
  std::memcpy(&f.var, d + kFieldVarAt, sizeof f.var);
  return f;
}
inline void write_field_length(uint8_t* d, int16_t length) { std::memcpy(d + kFieldLengthAt, &length, sizeof length); }

// The field keeps a key entry: its key-type letter is neither 'N' nor 'E'.
inline bool field_indexed(const FieldDesc& f) { return f.keytype != kKeyNotIndexed && f.keytype != kKeyEndLetter; }

// Width of the value of a fixed-size field type; 0 for S, B and X, -1 for
// a letter that is no field type.
inline int fixed_value_width(uint8_t type) {
  switch (type) {
    case kFieldShortH:
    case kFieldShortI:
    case kFieldUShort:
      return 2;
    case kFieldLong:
    case kFieldFloat:
      return 4;
    case kFieldSix:
      return 6;
    case kFieldDouble:
      return 8;
    case kFieldString:
    case kFieldBytes:
    case kFieldCompound:
      return 0;
    default:
      return -1;
  }
}
inline bool known_field_type(uint8_t type) { return fixed_value_width(type) >= 0; }

// ---- packed records -----------------------------------------------------------
constexpr size_t kRecordHashAt = 0;
constexpr size_t kRecordChecksumAt = 2;
constexpr size_t kRecordTagAt = 4;
constexpr size_t kRecordFieldsAt = 5;
constexpr uint16_t kRecordEndMark = 0xFFFF;
constexpr size_t kFieldNumberSize = 2;
constexpr size_t kByteCountSize = 2;
constexpr size_t kEmptyRecordSize = kRecordFieldsAt + 2;

// The list hash over the first `count` descriptors of `list`.
inline uint16_t list_hash(const uint8_t* list, int count) {
  uint32_t h = 0;
  for (int i = 0; i < count; i++) {
    const uint8_t* d = list + static_cast<size_t>(i) * kFieldDescSize;
    h = 2 * (2 * (2 * (2 * (h + d[kFieldTypeAt]) + d[kFieldKeyTypeAt]) + d[kFieldDupsAt]) + d[kFieldIndexAt]);
    h &= 0xFFFF;
  }
  return static_cast<uint16_t>(h);
}

// The checksum sum over bytes 4 .. len - 1 of a packed record: each byte
// added, then the sum doubled, kept to 16 bits.  A byte k places from the
// end is doubled k times, so every byte 16 or more places from the end
// drops out of the sum: only the last 16 bytes are summed.
inline uint16_t record_checksum(const uint8_t* rec, size_t len) {
  constexpr size_t kBytesThatCount = 16;
  uint32_t s = 0;
  size_t i = len > kRecordTagAt + kBytesThatCount ? len - kBytesThatCount : kRecordTagAt;
  for (; i < len; i++) s = ((s + rec[i]) * 2) & 0xFFFF;
  return static_cast<uint16_t>(s);
}
// A reader compares the low 8 bits only.
inline bool checksum_matches(uint16_t stored, uint16_t computed) { return (stored & 0xFF) == (computed & 0xFF); }

}  // namespace tvx

#endif  // TARVEX_FORMAT_RECORD_FORMAT_H
