// record_ids.cc - record ids and the record entries of index 49
// (record_ids.h).
#include "datafile/record_ids.h"

#include "datafile/record_scope.h"

#include "btree/btree.h"
#include "format/byteorder.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "indexfile/header.h"

namespace tvx {
namespace {

// A call on the empty key of index 48 or 49 (key type 0), which every
// entry there has.
struct EmptyKeyCall {
  EmptyKeyCall(int ndx, uint32_t id, void* data = nullptr, int len = 0)
      : c{ndx, key, kHostOrder, id, data, len} {}
  uint8_t key[kKeyBufferSize] = {};
  TreeCall c;
};

// Record `id` is stored: 1, 0 not, or a read failure.
int record_exists(ControlBlock* cb, uint32_t id) {
  int len = 0;
  const int rc = find_record(cb, id, nullptr, 0, &len);
  return rc == 0 ? 1 : rc == TVX_E_FAIL ? 0 : rc;
}

// The id `id` may be used for a new record: 0, or -18 it names one.
int check_unused(ControlBlock* cb, uint32_t id) {
  const int r = record_exists(cb, id);
  return r == 1 ? TVX_E_RECID : r;
}

int take_preset_id(ControlBlock* cb, uint32_t* id) {
  *id = static_cast<uint32_t>(cb->presetid);
  cb->presetid = kNoRecord;
  if (const int rc = check_unused(cb, *id)) return rc;
  // The id may wait in index 48: it must not be handed out a second time.
  EmptyKeyCall waiting(kReusedIdIndex, *id);
  const int rc = tree_delete(cb, waiting.c);
  if (rc == TVX_E_FAIL) return 0;
  if (rc) return rc;
  if (cb->freeids > 0) cb->freeids--;
  return header_value_changed(cb);
}

// The lowest id of index 48: 0 with `*id`, 1 when there is none, -4.
int take_reused_id(ControlBlock* cb, uint32_t* id) {
  EmptyKeyCall first(kReusedIdIndex, 0);
  const int rc = tree_first(cb, first.c);
  if (rc == TVX_E_FAIL) return 1;
  if (rc) return TVX_E_HEADER;
  *id = first.c.rcval;
  if (tree_delete_current(cb, first.c) != 0) return TVX_E_HEADER;
  cb->freeids--;
  return header_value_changed(cb) ? TVX_E_HEADER : 0;
}

}  // namespace

int take_record_id(ControlBlock* cb, uint32_t* id) {
  if (cb->presetid >= 1) return take_preset_id(cb, id);
  int rc = 1;
  if (cb->reuseids && cb->freeids > 0) rc = take_reused_id(cb, id);
  if (rc < 0) return rc;
  if (rc == 1) {
    *id = cb->nextrec++;
    if (header_value_changed(cb)) return TVX_E_HEADER;
  }
  return check_unused(cb, *id);
}

int give_record_id_back(ControlBlock* cb, uint32_t id) {
  if (!cb->reuseids) return 0;
  EmptyKeyCall back(kReusedIdIndex, id);
  const int rc = tree_add(cb, back.c);
  if (rc == TVX_E_FAIL) return 0;  // waiting there already
  if (rc) return rc;
  cb->freeids++;
  return header_value_changed(cb);
}

void take_back_record_id(ControlBlock* cb, uint32_t id, uint32_t freeids) {
  if (!cb->reuseids) return;
  EmptyKeyCall back(kReusedIdIndex, id);
  tree_delete(cb, back.c);
  if (cb->freeids != freeids) {
    cb->freeids = freeids;
    header_value_changed(cb);
  }
}

int find_record(ControlBlock* cb, uint32_t id, void* buf, int size, int* len) {
  // Without a buffer the find tells no length: one byte is read.
  uint8_t first;
  if (!buf || size <= 0) {
    buf = &first;
    size = 1;
  }
  EmptyKeyCall find(kRecordIndex, id, buf, size);
  int rc;
  {
    RefindScope refind(cb);
    rc = tree_find(cb, find.c);
  }
  if (rc > 0 || rc == TVX_E_FAIL) return TVX_E_FAIL;
  if (rc) return rc;
  *len = static_cast<int>(cb->retlen);
  return 0;
}

int add_record_entry(ControlBlock* cb, uint32_t id, const uint8_t* rec, int len) {
  EmptyKeyCall add(kRecordIndex, id, const_cast<uint8_t*>(rec), len);
  const int rc = tree_add(cb, add.c);
  return rc == TVX_E_FAIL ? TVX_E_RECID : rc;
}

int replace_record_entry(ControlBlock* cb, uint32_t id, const uint8_t* rec, int len) {
  EmptyKeyCall change(kRecordIndex, id, const_cast<uint8_t*>(rec), len);
  const int rc = tree_change(cb, change.c);
  return rc == TVX_E_FAIL ? TVX_E_RECID : rc;
}

int remove_record_entry(ControlBlock* cb, uint32_t id) {
  EmptyKeyCall del(kRecordIndex, id);
  const int rc = tree_delete(cb, del.c);
  return rc == TVX_E_FAIL ? TVX_E_RECID : rc;
}

int change_record_count(ControlBlock* cb, int delta) {
  if (delta < 0 && cb->reccount == 0) return 0;
  cb->reccount += static_cast<uint32_t>(delta);
  return header_value_changed(cb);
}

}  // namespace tvx
