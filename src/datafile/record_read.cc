// record_read.cc - reading records and making one current: cidread,
// cidfind, dseq, dgetid, dsetkey, checkdlist (records.h).
//
// Every argument is checked before read access opens, so no failure
// leaves a bracket open, and a lock this block holds on another record is
// released before it (the release needs write access: taken inside a read
// access it could wait for ever on another process that reads and holds a
// lock of its own).
#include <cstring>

#include "btree/btree.h"
#include "datafile/data_record_locks.h"
#include "datafile/field_key.h"
#include "datafile/field_list.h"
#include "datafile/packed_record.h"
#include "datafile/record_ids.h"
#include "datafile/record_scope.h"
#include "datafile/records.h"
#include "format/byteorder.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/keys.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

int begin_read_call(ControlBlock* cb) { return begin_read(cb) ? TVX_E_ACCESS : 0; }
int end_read_with(ControlBlock* cb, int rc) {
  const int e = end_read(cb);
  return e ? e : rc;
}

int read_current(ControlBlock* cb, const FieldList& list) {
  if (cb->curid == kNoRecord) return TVX_E_NOCURRENT;
  const int size = record_buffer_size(cb);
  int len = 0;
  int rc = find_record(cb, static_cast<uint32_t>(cb->curid), cb->recbuf, size, &len);
  if (rc) return rc;
  if (len > size) return TVX_E_TRUNCATED;
  StoredRecord rec;
  rc = rec.parse(cb, list, static_cast<const uint8_t*>(cb->recbuf), len, cb->fieldchk != 0);
  return rc ? rc : rec.unpack(cb, list);
}

// The key of the entry a step loaded, in host order.
void loaded_key(const ControlBlock* cb, const TreeCall& c, uint8_t* out) {
  const int type = cb->keytypes[c.ndx];
  copy_key(type, out, c.key);
  convert_key(cb, c.ndx, out, type, c.keyorder, kHostOrder);
}

// cidfind's search by mode: the result, with `*found` set when the entry
// reached names the record.
int find_by_mode(ControlBlock* cb, int ndx, void* key, int mode, bool* found) {
  TreeCall c{ndx, key, kHostOrder, 0, nullptr, 0};
  // Record value 0 is sought: an entry of record 0 is an exact match.
  const int r = tree_find(cb, c);
  const bool exists = r == 0 || r == TVX_FOUND_OTHER_RCVAL;
  int rc = TVX_E_FAIL;
  switch (mode) {
    case 1:
      rc = exists ? 0 : TVX_E_FAIL;
      break;
    case 2:
      if (r == TVX_FOUND_GREATER) {
        rc = 0;
      } else if (exists) {
        // `key` is the sought key again, in host order.
        uint8_t now[kKeyBufferSize];
        for (;;) {
          rc = tree_next(cb, c);
          if (rc) break;
          loaded_key(cb, c, now);
          if (compare_keys(cb, ndx, cb->keytypes[ndx], now, key) != 0) break;
        }
      }
      break;
    case 3:
      rc = exists ? 0 : r == TVX_FOUND_GREATER ? TVX_FOUND_GREATER : TVX_E_FAIL;
      break;
    case 4:
      rc = r < TVX_E_FAIL ? r : tree_prev(cb, c);
      break;
    case 5:
      if (exists) {
        rc = 0;
      } else if (r < TVX_E_FAIL) {
        rc = r;
      } else {
        rc = tree_prev(cb, c);
        if (rc == 0) rc = 3;
      }
      break;
    default:
      rc = r;
      *found = r == 0 || r == TVX_FOUND_GREATER;
      if (*found) cb->curid = static_cast<int32_t>(c.rcval);
      return rc;
  }
  if (r < TVX_E_FAIL) rc = r;
  *found = rc >= 0;
  if (*found) cb->curid = static_cast<int32_t>(c.rcval);
  return rc;
}

}  // namespace

int read_record(ControlBlock* cb, const void* fields) {
  FieldList list;
  int rc = list.open(fields);
  if (rc == 0) rc = check_list_for_reading(cb, list);
  if (rc == 0) rc = release_other_record_lock(cb);
  if (rc) return rc;
  if ((rc = begin_read_call(cb)) != 0) return rc;
  return end_read_with(cb, read_current(cb, list));
}

int find_record_by_key(ControlBlock* cb, int ndx, void* key, int keytype, int mode) {
  if (!index_in_range(ndx) || !key) return TVX_E_RANGE;
  if (keytype < 0 || keytype > 0xFF || !key_type_suits(cb, ndx, static_cast<uint8_t>(keytype))) {
    cb->curid = kNoRecord;
    return TVX_E_FIELDKEY;
  }
  int rc = release_before_lookup(cb, ndx);
  if (rc == 0) rc = begin_read_call(cb);
  if (rc) return rc;
  bool found = false;
  rc = find_by_mode(cb, ndx, key, mode, &found);
  if (!found) cb->curid = kNoRecord;
  return end_read_with(cb, rc);
}

int step_to_record(ControlBlock* cb, int ndx, int dir) {
  using Step = int (*)(ControlBlock*, TreeCall&);
  static const Step kSteps[] = {tree_next, tree_prev, tree_first, tree_last};
  if (dir < 1 || dir > 4) {
    cb->curid = kNoRecord;
    return TVX_E_RANGE;
  }
  if (!index_in_range(ndx)) return TVX_E_RANGE;
  int rc = release_before_lookup(cb, ndx);
  if (rc == 0) rc = begin_read_call(cb);
  if (rc) return rc;
  uint8_t key[kKeyBufferSize] = {};
  TreeCall c{ndx, key, kHostOrder, 0, nullptr, 0};
  rc = kSteps[dir - 1](cb, c);
  cb->curid = rc == 0 ? static_cast<int32_t>(c.rcval) : kNoRecord;
  return end_read_with(cb, rc);
}

int read_record_tag(ControlBlock* cb) {
  if (cb->curid == kNoRecord) return TVX_E_NOCURRENT;
  int rc = begin_read_call(cb);
  if (rc) return rc;
  uint8_t head[10];
  int len = 0;
  rc = find_record(cb, static_cast<uint32_t>(cb->curid), head, sizeof head, &len);
  if (rc == 0 && len <= static_cast<int>(kRecordTagAt)) rc = TVX_E_RECLIST;
  if (rc == 0) cb->rectag = head[kRecordTagAt];
  return end_read_with(cb, rc);
}

int record_search_key(ControlBlock* cb, int ndx, const void* fields, int fieldno, void* dst) {
  FieldList list;
  int rc = list.open(fields);
  if (rc == 0) rc = check_list_for_reading(cb, list);
  if (rc) return rc;
  if (!dst) return TVX_E_RANGE;
  if (fieldno < 0)
    for (fieldno = 0; fieldno < list.count() && list.at(fieldno).ndx != ndx; fieldno++) {
    }
  if (fieldno >= list.count()) return TVX_E_NOFIELD;
  // The key as index `ndx` keeps it, or else the field's own index.
  const int kndx = index_in_range(ndx) ? ndx : list.at(fieldno).ndx;
  if (!index_in_range(kndx)) return TVX_E_RANGE;
  CallerValues values(cb, list);
  uint8_t key[kFieldKeySize];
  rc = field_key(cb, kndx, list, values, fieldno, KeyUse::kOther, key);
  if (rc == 0) std::memcpy(dst, key, static_cast<size_t>(key_length(cb->keytypes[kndx], key)));
  return rc;
}

int field_list_hash(const void* fields) {
  FieldList list;
  const int rc = list.open(fields);
  return rc ? rc : list.hash();
}

}  // namespace tvx
