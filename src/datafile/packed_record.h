// packed_record.h - packing the caller's variables into a record and
// reading a stored record back (layout: format/record_format.h).
//
// A stored record is trusted only after parse() has walked it whole: its
// checksum (8 bits: one damaged record in 256 passes it), its list hash
// when `fieldchk` is set, and every stored field inside the record, in
// rising field-number order, of a number the list has.  Only then are
// values copied out or keys built from it, so a damaged record gives -20
// or -21 and never a read or write outside a buffer.
#ifndef TARVEX_DATAFILE_PACKED_RECORD_H
#define TARVEX_DATAFILE_PACKED_RECORD_H

#include <cstdint>
#include <memory>

#include "datafile/field_key.h"
#include "datafile/field_list.h"
#include "tarvex.h"

namespace tvx {

// The value of a fixed-size field (`type` L, F, D, H, I, U, M) at `var` as
// a record stores it: `out` receives its width in bytes in order `flag`.
void encode_fixed_value(uint8_t type, const uint8_t* var, uint8_t* out, uint32_t flag);

// Packs the list's variables into `dst` (`cap` bytes): the record's length,
// or -28 when it does not fit, -22 a stored field numbered above 32,767.
// The list must have passed check_list_for_writing.
int pack_record(const ControlBlock* cb, const FieldList& list, uint8_t* dst, int cap);

// A stored record, walked and checked against a list.
class StoredRecord final : public FieldValues {
 public:
  // Checks the record (`len` bytes at `rec`, in the file's order): 0, -21
  // checksum wrong, -20 list hash (with `check_hash`), field numbers or
  // extents do not fit the list, or shorter than an empty record; -34.
  int parse(const ControlBlock* cb, const FieldList& list, const uint8_t* rec, int len, bool check_hash);
  bool value(int fieldno, ValueBytes* v) override;
  bool stored(int fieldno) const { return span(fieldno).at >= 0; }
  // Copies the values into the list's variables: every variable is first
  // set to its empty value ("B" to a length of 0), then each stored value
  // is copied, converted to host order.  0, or -28 when a "B" value is
  // longer than its variable (it gets the first bytes, the length says
  // how many).  `rectag` receives the record's tag byte.
  int unpack(ControlBlock* cb, const FieldList& list) const;

 private:
  struct Span {
    int32_t at;   // first byte of the value, -1 not stored
    int32_t len;  // bytes of the value ("S": the characters before its NUL)
  };
  const Span& span(int i) const { return spans_[i]; }
  static constexpr int kInlineSpans = 32;
  const uint8_t* rec_ = nullptr;
  uint32_t flag_ = 1;
  Span inline_[kInlineSpans];
  std::unique_ptr<Span[]> heap_;
  Span* spans_ = inline_;
};

}  // namespace tvx

#endif  // TARVEX_DATAFILE_PACKED_RECORD_H
