// record_write.cc - adding, rewriting and deleting records: dadd, dupdate,
// ddelete (records.h).
//
// Each packs or reads and checks everything it needs before it changes
// anything, so a record that does not fit, a damaged stored record or a
// lock held by another opener leave the file as it was.  Once changes
// begin, a failure takes back what the call did: the keys it added or
// removed, the record entry it stored, the id it took.
#include <cstring>
#include <memory>
#include <new>

#include "datafile/data_record_locks.h"
#include "datafile/field_list.h"
#include "datafile/packed_record.h"
#include "datafile/record_ids.h"
#include "datafile/record_keys.h"
#include "datafile/record_scope.h"
#include "datafile/records.h"
#include "indexfile/file_growth.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

// Room for the reserve: one split of every level for each key and for
// the record entry.  Nothing has changed yet, and the nodes added count
// only once written: a failure leaves nothing half way.
int reserve_for(ControlBlock* cb, const FieldList& list) {
  const WritingWhole whole(cb);
  uint32_t keyed = 0;
  for (int i = 0; i < list.count(); i++) {
    const FieldDesc f = list.at(i);
    keyed += field_indexed(f) && f.ndx != 0;
  }
  return reserve_nodes_for_keys(cb, keyed);
}

int add_packed(ControlBlock* cb, const FieldList& list, const uint8_t* rec, int len) {
  uint32_t id;
  int rc = take_record_id(cb, &id);
  if (rc) return rc;
  StoredRecord values;
  rc = reserve_for(cb, list);
  if (rc == 0) rc = values.parse(cb, list, rec, len, false);
  if (rc == 0) rc = add_record_keys(cb, list, values, id);
  if (rc) {
    give_record_id_back(cb, id);
    return rc;
  }
  rc = add_record_entry(cb, id, rec, len);
  // A failed write may have stored it all the same; -18 stored nothing.
  const bool entry_added = rc != TVX_E_RECID;
  if (rc == 0) {
    rc = change_record_count(cb, 1);
    if (rc) cb->reccount--;
  }
  if (rc) {
    if (entry_added) remove_record_entry(cb, id);
    take_back_record_keys(cb, list, values, id);
    if (rc != TVX_E_RECID) give_record_id_back(cb, id);
    return rc;
  }
  cb->curid = static_cast<int32_t>(id);
  return 0;
}

// The lock a change of the current record needs: held by this opener, or
// not needed (exclusive file, `nolockchk`).  A lock on another record is
// released.
int check_record_lock(ControlBlock* cb) {
  if (opened_exclusively(cb) || cb->nolockchk) return release_other_record_lock(cb);
  const int rc = test_current_record_lock(cb);
  if (rc == TVX_E_HELDBYME) return 0;
  return rc == TVX_E_FREE || rc == TVX_E_HELD || rc == TVX_E_NOCURRENT ? TVX_E_NOTLOCKED : rc;
}

// The current record read into the record buffer (`*len` bytes) and
// checked.
int read_current(ControlBlock* cb, const FieldList& list, StoredRecord* old, int* len) {
  const int size = record_buffer_size(cb);
  int rc = find_record(cb, static_cast<uint32_t>(cb->curid), cb->recbuf, size, len);
  if (rc == TVX_E_FAIL) return TVX_E_RECID;
  if (rc) return rc;
  if (*len > size) return TVX_E_TRUNCATED;
  return old->parse(cb, list, static_cast<const uint8_t*>(cb->recbuf), *len, cb->fieldchk != 0);
}

// Puts the record's old bytes back after a rewrite or removal that failed
// part way.
void restore_entry(ControlBlock* cb, uint32_t id, int len) {
  const uint8_t* old = static_cast<const uint8_t*>(cb->recbuf);
  if (replace_record_entry(cb, id, old, len) == TVX_E_RECID) add_record_entry(cb, id, old, len);
}

int update_packed(ControlBlock* cb, const FieldList& list, uint8_t* rec, int len) {
  int rc = check_record_lock(cb);
  if (rc == 0) rc = reserve_for(cb, list);
  if (rc) return rc;
  RefindScope refind(cb);
  const uint32_t id = static_cast<uint32_t>(cb->curid);
  StoredRecord old, values;
  int old_len = 0;
  rc = read_current(cb, list, &old, &old_len);
  if (rc == 0) rc = values.parse(cb, list, rec, len, false);
  if (rc == 0) rc = change_record_keys(cb, list, old, values, id);
  if (rc) return rc;
  rc = replace_record_entry(cb, id, rec, len);
  if (rc) {
    change_record_keys(cb, list, values, old, id);
    restore_entry(cb, id, old_len);
    return rc;
  }
  std::memcpy(cb->recbuf, rec, static_cast<size_t>(len));
  return 0;
}

int delete_current(ControlBlock* cb, const FieldList& list) {
  int rc = check_record_lock(cb);
  if (rc) return rc;
  RefindScope refind(cb);
  const uint32_t id = static_cast<uint32_t>(cb->curid);
  StoredRecord old;
  int old_len = 0;
  rc = read_current(cb, list, &old, &old_len);
  if (rc) return rc;
  // No other opener may hold the record's lock; a lock of this opener on
  // it goes with the record.
  rc = lock_found_record(cb);
  if (rc == TVX_E_LOGENTRIES || rc == TVX_E_OTHERLOG) rc = 0;  // taken over from a gone owner
  if (rc == 0) rc = unlock_found_record(cb);
  if (rc) return rc;
  rc = remove_record_keys(cb, list, old, id);
  if (rc) return rc;
  // The id goes back before the record goes, so that every later failure
  // can be taken back whole.
  const uint32_t freeids = cb->freeids, count = cb->reccount;
  rc = give_record_id_back(cb, id);
  if (rc == 0) rc = remove_record_entry(cb, id);
  if (rc == 0) rc = change_record_count(cb, -1);
  if (rc) {
    cb->reccount = count;
    restore_entry(cb, id, old_len);
    take_back_record_id(cb, id, freeids);
    put_back_record_keys(cb, list, old, id);
  }
  return rc;
}

}  // namespace

int add_record(ControlBlock* cb, const void* fields) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  FieldList list;
  int rc = list.open(fields);
  if (rc == 0) rc = check_list_for_writing(cb, list);
  if (rc) return rc;
  uint8_t* rec = static_cast<uint8_t*>(cb->recbuf);
  const int len = rec ? pack_record(cb, list, rec, record_buffer_size(cb)) : TVX_E_TRUNCATED;
  if (len < 0) return len;
  if ((rc = begin_write_access(cb)) != 0) return rc;
  return end_write_access_with(cb, add_packed(cb, list, rec, len));
}

int update_record(ControlBlock* cb, const void* fields) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  FieldList list;
  int rc = list.open(fields);
  if (rc == 0) rc = check_list_for_writing(cb, list);
  if (rc) return rc;
  if (cb->curid == kNoRecord) return TVX_E_NOCURRENT;
  // The new record is packed aside first: the record buffer receives the
  // stored one, whose keys are compared with the new ones.
  const int size = record_buffer_size(cb);
  std::unique_ptr<uint8_t[]> rec(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!rec) return TVX_E_NOMEM;
  const int len = cb->recbuf ? pack_record(cb, list, rec.get(), size) : TVX_E_TRUNCATED;
  if (len < 0) return len;
  if ((rc = begin_write_access(cb)) != 0) return rc;
  return end_write_access_with(cb, update_packed(cb, list, rec.get(), len));
}

int delete_record(ControlBlock* cb, const void* fields) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  FieldList list;
  int rc = list.open(fields);
  if (rc) return rc;
  if (cb->curid == kNoRecord) return TVX_E_NOCURRENT;
  if ((rc = begin_write_access(cb)) != 0) return rc;
  rc = delete_current(cb, list);
  if (rc != TVX_E_NOTLOCKED) {
    cb->curid = kNoRecord;
    cb->lockedid = kNoRecord;
  }
  return end_write_access_with(cb, rc);
}

}  // namespace tvx
