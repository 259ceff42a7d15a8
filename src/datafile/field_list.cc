// field_list.cc - walking and checking field lists (field_list.h).
#include "datafile/field_list.h"

#include "format/indexes.h"
#include "format/keys.h"

namespace tvx {
namespace {

// Bounds the index number a caller's descriptor brings before it is used to read `keytypes`.
constexpr int kKeyTypeTableSize = static_cast<int>(sizeof(ControlBlock::keytypes));

enum class Use { kWrite, kRead };

// The faults that no setting lets through.
int bound_fault(const FieldDesc& f, Use use) {
  // Comes first because the later tests, and every copy of the value, depend on what the type
  // means.
  if (!known_field_type(f.type)) return TVX_E_FIELDTYPE;
  if (f.type != kFieldCompound && !f.var) return TVX_E_RANGE;
  if (f.type == kFieldString) {
    // Reading needs at least one byte, since StoredRecord::unpack puts a NUL at the start and at
    // the last byte of the variable.
    if (f.length < (use == Use::kRead ? 1 : 0)) return TVX_E_FIELDLEN;
    if (use == Use::kWrite && bounded_string_length(f.var, f.length) < 0) return TVX_E_FIELDVAL;
  }
  if (f.type == kFieldBytes && f.length < 0) return TVX_E_FIELDLEN;
  return 0;
}

// The checks that `fieldchk` turns on, in their order.
int checked_fault(const ControlBlock* cb, const FieldDesc& f, Use use) {
  if (!known_field_type(f.type)) return TVX_E_FIELDTYPE;
  if (!key_type_suits(cb, f.ndx, f.keytype)) return TVX_E_FIELDKEY;
  if (f.dups != kDupsAllowed && f.dups != kDupsUnique && f.dups != kDupsNone) return TVX_E_FIELDUNIQ;
  if (use == Use::kWrite) {
    const int most = field_indexed(f) ? kMaxKeyedFieldLength : kMaxFieldLength;
    if (f.length < 0 || f.length > most) return TVX_E_FIELDLEN;
    // A null variable is passed over here because this test would read through it; bound_fault
    // then reports it.
    if (f.type == kFieldString && f.var && bounded_string_length(f.var, f.length) < 0) return TVX_E_FIELDVAL;
  }
  return f.ndx <= kMaxUserIndex ? 0 : TVX_E_NDXRESERVED;
}

// Each descriptor goes through both sets of checks before the next one is looked at, so a fault in
// field 0 is reported ahead of any in field 1.
int check_list(const ControlBlock* cb, const FieldList& list, Use use) {
  for (int i = 0; i < list.count(); i++) {
    const FieldDesc f = list.at(i);
    if (cb->fieldchk)
      if (const int rc = checked_fault(cb, f, use)) return rc;
    if (const int rc = bound_fault(f, use)) return rc;
  }
  return 0;
}

}  // namespace

int FieldList::open(const void* list) {
  // The const is cast away because set_length writes byte counts back into the caller's
  // descriptors.
  base_ = static_cast<uint8_t*>(const_cast<void*>(list));
  // Reset before the walk, so a list that fails to open counts as having no fields.
  count_ = 0;
  if (!base_) return TVX_E_RANGE;
  for (int i = 0; i < kMaxFieldDescriptors; i++) {
    if (desc(i)[kFieldTypeAt] == kFieldEnd) {
      count_ = i;
      return 0;
    }
  }
  return TVX_E_FIELDTYPE;
}

bool key_type_suits(const ControlBlock* cb, int ndx, uint8_t keytype) {
  // Accepted before the range test: for these letters the descriptor's index number is not looked
  // at here.
  if (keytype == kKeyNotIndexed || keytype == kKeyEndLetter) return true;
  if (ndx < 0 || ndx >= kKeyTypeTableSize) return false;
  const uint8_t stored = cb->keytypes[ndx];
  // The letter form is accepted beside the stored type number, but only for TVX_KEY_STRING.
  return keytype == stored || (keytype == kKeyStringLetter && stored == TVX_KEY_STRING);
}

int check_list_for_writing(const ControlBlock* cb, const FieldList& list) { return check_list(cb, list, Use::kWrite); }
int check_list_for_reading(const ControlBlock* cb, const FieldList& list) { return check_list(cb, list, Use::kRead); }

}  // namespace tvx
