// record_keys.h - the key entries of a record's indexed fields.
//
// Each field whose key-type letter is not 'N' or 'E' keeps one entry in
// its index: the field's key (field_key.h) with the record id as record
// value, added with duplicates ('D') or as a unique key.  The calls run
// inside a write access the caller holds.  Each change that fails part way
// takes back what it did itself and nothing else: a failed add removes the
// entries this call added (never an equal entry of another record), a
// failed removal puts back the entries it removed, a failed change puts
// the old keys back.
#ifndef TARVEX_DATAFILE_RECORD_KEYS_H
#define TARVEX_DATAFILE_RECORD_KEYS_H

#include <cstdint>

#include "datafile/field_key.h"
#include "datafile/field_list.h"
#include "tarvex.h"

namespace tvx {

// Adds the keys of the record `values` (every indexed field) for `id`:
// 0, or the first failure (-1 a unique key exists, or two fields give one
// key in one index) with the keys added so far removed again.
int add_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id);
// Removes the keys of the stored fields of `values` for `id`; a key that
// is not there counts as removed.  0, or the first failure with the keys
// removed so far added again.
int remove_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id);
// The undo of the two above once they succeeded: takes out again / puts
// back the keys of every stored indexed field, as far as it can.
void take_back_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id);
void put_back_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id);
// Changes the keys of record `id` from those of `old_values` to those of
// `new_values`, touching only keys that differ.  0, or the first failure
// with the keys changed so far changed back.
int change_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& old_values, FieldValues& new_values,
                       uint32_t id);

}  // namespace tvx

#endif  // TARVEX_DATAFILE_RECORD_KEYS_H
