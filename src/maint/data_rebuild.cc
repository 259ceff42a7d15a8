// data_rebuild.cc - dbuild: the records of one data file copied into
// another, their key entries rebuilt from a field list.
//
// The records are the entries of index 49 of the old file (record id =
// record value), read one by one in read access of the old file; the new
// file is changed inside one write access.  A record goes across as it is
// stored, so both files must have one byte order.  A record is copied only
// when it passes the same walk a read makes of it (checksum, field numbers
// rising strictly, each field inside the record, the end mark); a damaged
// one is skipped.  A record whose keys or entry cannot be added leaves no
// key behind and its id goes to the new file's reusable ids; a write
// failure ends the rebuild.  The new file's record count is the number of
// records copied, its next record id the old file's.
#include <cstring>

#include "btree/btree.h"
#include "datafile/field_list.h"
#include "datafile/packed_record.h"
#include "datafile/record_ids.h"
#include "datafile/record_keys.h"
#include "format/byteorder.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/record_format.h"
#include "indexfile/file_growth.h"
#include "indexfile/header.h"
#include "indexfile/lifecycle.h"
#include "maint/build_steps.h"
#include "maint/rebuild.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

// The field list's faults that would make its keys wrong in the new file:
// -22 a type no record has, -23 a key type the new file's index does not
// have, -27 a key in an index above 45, and with `fieldchk` of the old file
// -24 a duplicates letter that is none.
int check_fields(const ControlBlock* old, const ControlBlock* dst, const FieldList& list) {
  for (int i = 0; i < list.count(); i++) {
    const FieldDesc f = list.at(i);
    if (fixed_value_width(f.type) < 0) return TVX_E_FIELDTYPE;
    if (!key_type_suits(dst, f.ndx, f.keytype)) return TVX_E_FIELDKEY;
    if (old->fieldchk && f.dups != kDupsAllowed && f.dups != kDupsUnique && f.dups != kDupsNone)
      return TVX_E_FIELDUNIQ;
    if (field_indexed(f) && f.ndx > kMaxUserIndex) return TVX_E_NDXRESERVED;
  }
  return 0;
}

uint32_t keyed_fields(const FieldList& list) {
  uint32_t keyed = 0;
  for (int i = 0; i < list.count(); i++) {
    const FieldDesc f = list.at(i);
    keyed += field_indexed(f) && f.ndx != 0;
  }
  return keyed;
}

// One step through the old file's records: 0 with the record in `buffer`,
// -1 at the end, -28 when it is longer than the buffer.
int step_old(ControlBlock* old, bool first, uint8_t* buffer, int size, TreeCall* c) {
  int rc = begin_read_access(old);
  if (rc) return rc;
  uint8_t key[kKeyBufferSize];
  *c = TreeCall{kRecordIndex, key, kHostOrder, 0, buffer, size};
  rc = first ? tree_first(old, *c) : tree_next(old, *c);
  c->key = nullptr;
  const int e = end_read_access(old);
  if (rc == 0 && old->retlen != static_cast<uint32_t>(c->datalen)) rc = TVX_E_TRUNCATED;
  return e ? e : rc;
}

// Copies one record: 1 copied, 0 left out, or a failure that ends the
// rebuild.
int copy_record(ControlBlock* dst, const ControlBlock* old, const FieldList& list, uint32_t id, const uint8_t* rec,
                int len) {
  StoredRecord values;
  if (values.parse(old, list, rec, len, false) != 0) return 0;
  int rc = reserve_nodes_for_keys(dst, keyed_fields(list));
  if (rc) return rc;
  rc = add_record_keys(dst, list, values, id);
  if (rc == 0) {
    rc = add_record_entry(dst, id, rec, len);
    if (rc) take_back_record_keys(dst, list, values, id);
  }
  if (rc == 0) return 1;
  // A key or id that is taken leaves the record out; anything else is a
  // failure of the file.
  if (rc != TVX_E_FAIL && rc != TVX_E_RECID) return rc;
  const int g = give_record_id_back(dst, id);
  return g < 0 && g != TVX_E_FAIL ? g : 0;
}

int copy_records(ControlBlock* old, ControlBlock* dst, uint8_t* buffer, int size, const void* fields,
                 TvxFieldListFn callback, uint32_t* copied) {
  TreeCall c;
  int calls = 0;
  for (int rc = step_old(old, true, buffer, size, &c);; rc = step_old(old, false, buffer, size, &c)) {
    if (rc == TVX_E_FAIL) return 0;
    if (rc) return rc;
    const void* list_ptr = fields;
    if (!list_ptr) {
      list_ptr = callback(old, c.datalen > 4 ? buffer[4] : 0, calls++);
      if (!list_ptr) return TVX_E_NOLIST;
    }
    FieldList list;
    rc = list.open(list_ptr);
    if (rc == 0) rc = check_fields(old, dst, list);
    if (rc) return rc;
    rc = copy_record(dst, old, list, c.rcval, buffer, c.datalen);
    if (rc < 0) return rc;
    if (rc == 1) {
      ++*copied;
      old->curid = static_cast<int32_t>(c.rcval);
    }
  }
}

}  // namespace

int build_records(ControlBlock* old, ControlBlock* dst, void* buffer, int size, const void* fields,
                  TvxFieldListFn callback) {
  if ((!fields && !callback) || !buffer || size < 0 || old == dst) return TVX_E_RANGE;
  if (dst->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  if (is_reversed(file_order(old)) != is_reversed(file_order(dst))) return TVX_E_BYTEORDER;
  PolicyKept policy(dst);
  int rc = set_write_policy(dst, TVX_POLICY_LAZY);
  if (rc == 0) rc = begin_write_access(dst);
  if (rc) {
    policy.restore();
    return rc;
  }
  uint32_t copied = 0;
  rc = copy_records(old, dst, static_cast<uint8_t*>(buffer), size, fields, callback, &copied);
  if (rc == 0) {
    dst->reccount = copied;
    dst->nextrec = old->nextrec;
    rc = header_changed(dst);
  }
  const int e = end_write_access(dst);
  const int flushed = policy.restore();
  return rc ? rc : (e ? e : flushed);
}

}  // namespace tvx
