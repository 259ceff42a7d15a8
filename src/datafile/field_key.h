// field_key.h - the key that a field of a record keeps in its index.
//
// One routine builds every key of a field: the key entries dadd adds, the
// ones ddelete removes, the old and new ones dupdate compares, and the
// search key dsetkey gives the caller.  It reads the field values in the
// file's byte order, from a packed record or from the caller's variables
// encoded as a packed record would hold them, so the same values always
// give the same key.
//
// By the index's key type (`keytypes`):
//   8        compound: a length byte, then one segment per descriptor of
//            the index's segment table (type, field number u32 at byte 1,
//            longest length at byte 5, 0 = 242): strings (0, 1) cut to the
//            longest length and a NUL; counted types (2, 16..20) a count
//            byte and the bytes, cut likewise; fixed types their width.  A
//            field that is not stored, or a number beyond the list, gives
//            an empty segment (one zero byte for strings and counted
//            types, else zeros).  No segment table, or another segment
//            type: -37; 242 bytes or more after the length byte: -26.
//   2, 16..20  a count byte and the field's bytes ("S": the characters);
//            a count of 242 or more is -26 for a key to add, cut to 241
//            otherwise.
//   others   the value as a key of the index's type: strings cut to 241
//            characters and terminated, fixed types their width (zeros
//            where the value is shorter).
// Every copy is bounded by the value's extent, and the key is finally
// brought from the file's order into host order.
#ifndef TARVEX_DATAFILE_FIELD_KEY_H
#define TARVEX_DATAFILE_FIELD_KEY_H

#include <cstdint>

#include "datafile/field_list.h"
#include "tarvex.h"

namespace tvx {

// Room for any key built here.
constexpr int kFieldKeySize = 256;

// A field's value in the file's byte order: `len` bytes at `p` ("S": the
// characters without their NUL).
struct ValueBytes {
  const uint8_t* p;
  int len;
};

// Where the values of a record's fields come from.
class FieldValues {
 public:
  // Field `fieldno`'s value: false when the record does not store it.
  virtual bool value(int fieldno, ValueBytes* v) = 0;

 protected:
  ~FieldValues() = default;
};

// The caller's variables of a list, as a packed record would store them.
class CallerValues final : public FieldValues {
 public:
  CallerValues(const ControlBlock* cb, const FieldList& list) : cb_(cb), list_(list) {}
  bool value(int fieldno, ValueBytes* v) override;

 private:
  const ControlBlock* cb_;
  const FieldList& list_;
  uint8_t scratch_[8];  // a fixed-size value in the file's order
};

enum class KeyUse { kAdd, kOther };

// The key of field `fieldno` of `list` for index `ndx` (1..50, else -2)
// into `key` (kFieldKeySize bytes), in host order: 0 or -26, -37.
int field_key(ControlBlock* cb, int ndx, const FieldList& list, FieldValues& values, int fieldno, KeyUse use,
              uint8_t* key);

}  // namespace tvx

#endif  // TARVEX_DATAFILE_FIELD_KEY_H
