// record_ids.h - record ids: taking one for a new record, giving one back,
// and the record entries of index 49 they name.
//
// A record is the entry (empty key, id) of index 49 whose data is the
// packed record.  Ids come from the header's `nextrec` (the first is 1),
// or, while `reuseids` is set, from index 48, which holds the ids of
// deleted records as entries (empty key, id) with no data, lowest first;
// the header's `freeids` counts them.  A preset id (block byte 772, 1 or
// more) names the id of the next record once.  All of it runs inside a
// write access the caller holds.
#ifndef TARVEX_DATAFILE_RECORD_IDS_H
#define TARVEX_DATAFILE_RECORD_IDS_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

constexpr int32_t kNoRecord = -1;

// An id for a new record: the preset id (reset to -1), the lowest id of
// index 48 (taken out of it), or `nextrec` (raised by 1).  0, -18 the id
// names a record already (an id of index 48 or `nextrec` is used up, never
// to be given back), -4 no id could be taken.
int take_record_id(ControlBlock* cb, uint32_t* id);
// Puts the id of a removed record into index 48 (while `reuseids` is set):
// 0 or the failure; `freeids` rises only when the id went in.
int give_record_id_back(ControlBlock* cb, uint32_t id);
// Takes back what give_record_id_back did (a delete that failed later):
// the id leaves index 48 and `freeids` is what it was.
void take_back_record_id(ControlBlock* cb, uint32_t id, uint32_t freeids);

// Finds record `id` in index 49 with the first `size` bytes of its data in
// `buf`: 0 with `*len` = the record's whole length (more than `size` when
// it did not fit), -1 no such record, or a read failure.  The lookup keeps
// any record lock this block holds (`refind` is set for it).
int find_record(ControlBlock* cb, uint32_t id, void* buf, int size, int* len);

// Stores, replaces and removes the entry of record `id`: 0, -18 the id is
// in use (add) or names no record (replace, remove), or a tree failure.
int add_record_entry(ControlBlock* cb, uint32_t id, const uint8_t* rec, int len);
int replace_record_entry(ControlBlock* cb, uint32_t id, const uint8_t* rec, int len);
int remove_record_entry(ControlBlock* cb, uint32_t id);

// Raises or lowers the record count (never below 0) by the header change
// rule: 0 or the header write's failure.
int change_record_count(ControlBlock* cb, int delta);

}  // namespace tvx

#endif  // TARVEX_DATAFILE_RECORD_IDS_H
