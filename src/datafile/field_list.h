// field_list.h - a caller's field list: walking it and checking it.
//
// A field list is an array of 10-byte descriptors (format/record_format.h)
// ended by one of type 'E'.  Every walk gives up after 65,535 descriptors
// without an end (-22), so a list that was never ended cannot run the
// library off into the caller's memory.
//
// The checks of a list for writing and for reading run in full while the
// block's `fieldchk` is set.  Whatever `fieldchk` says, a list is refused
// where using it would read or write outside the caller's variables: an
// unknown field type (-22, its width is unknown), a negative length (-25),
// an "S" variable without a NUL inside its length (-26, writing), an "S"
// length below 1 (-25, reading), a missing variable (-2).
#ifndef TARVEX_DATAFILE_FIELD_LIST_H
#define TARVEX_DATAFILE_FIELD_LIST_H

#include <cstdint>

#include "format/record_format.h"
#include "tarvex.h"

namespace tvx {

class FieldList {
 public:
  // The descriptors before the end; 0 (a list of the end alone) or more.
  int count() const { return count_; }
  FieldDesc at(int i) const { return read_field_desc(desc(i)); }
  // A read stores a "B" field's byte count in its descriptor.
  void set_length(int i, int16_t length) const { write_field_length(desc(i), length); }
  uint16_t hash() const { return list_hash(base_, count_); }

  // Walks `list` to its end: 0, -2 no list, -22 no end within 65,535
  // descriptors.
  int open(const void* list);

 private:
  uint8_t* desc(int i) const { return base_ + static_cast<size_t>(i) * kFieldDescSize; }
  uint8_t* base_ = nullptr;
  int count_ = 0;
};

// The key-type letter `keytype` of a descriptor suits index `ndx`: it is
// the index's key type, 'N' or 'E', or 'S' for an index of key type 0.
bool key_type_suits(const ControlBlock* cb, int ndx, uint8_t keytype);

// The checks before a record is packed (dadd, dupdate) and before one is
// read into the list's variables (cidread, dsetkey): 0 or the first fault.
int check_list_for_writing(const ControlBlock* cb, const FieldList& list);
int check_list_for_reading(const ControlBlock* cb, const FieldList& list);

}  // namespace tvx

#endif  // TARVEX_DATAFILE_FIELD_LIST_H
