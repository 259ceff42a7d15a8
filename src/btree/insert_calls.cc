// insert_calls.cc - the exported calls that add or replace entries.
//
// In a shared file, replacing an entry goes through its record lock: the
// entry is found, locked, changed as the current entry and unlocked.  An
// exclusive file replaces in one insert (modes of insert.h).
#include "btree/call_frame.h"
#include "btree/caller_key.h"
#include "btree/insert.h"
#include "btree/record_lock_hooks.h"

namespace tvx {
namespace {

struct SavedArgs {
  int ndx;
  void* keyptr;
  uint32_t keyorder;
  uint32_t rcval;
  void* dataptr;
  int32_t datalen;
};

SavedArgs save_args(const ControlBlock* cb) {
  return {cb->ndx, cb->keyptr, cb->keyorder, cb->rcval, cb->dataptr, cb->datalen};
}

// Runs a find for (key, rcval) of the saved arguments with no data, then
// gives the caller's arguments back.
int find_exact(ControlBlock* cb, const SavedArgs& a) {
  cb->dataptr = nullptr;
  cb->datalen = 0;
  const int rc = _cfind(cb);
  take_back_caller_key(cb, a.ndx, a.keyptr, a.keyorder);
  cb->rcval = a.rcval;
  cb->dataptr = a.dataptr;
  cb->datalen = a.datalen;
  return rc;
}

// Changes the current entry under its record lock.
int change_locked(ControlBlock* cb, const SavedArgs& a) {
  int rc = take_record_lock(cb, a.ndx);
  if (rc == 0) rc = cchgcur(cb, a.ndx, a.dataptr, a.datalen);
  const int r = clear_record_lock(cb, a.ndx);
  take_back_caller_key(cb, a.ndx, a.keyptr, a.keyorder);
  cb->dataptr = a.dataptr;
  cb->datalen = a.datalen;
  return rc ? rc : r;
}

// Common start of the calls that search before they insert.
int open_write(ControlBlock* cb) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  begin_tree_call();
  if (cb->readonly == TVX_ACCESS_READ) return set_status(cb, TVX_E_READONLY);
  if (!index_in_range(cb->ndx) || !cb->keyptr || refused_new_key(cb)) return set_status(cb, TVX_E_RANGE);
  const int rc = strtwrit(cb);
  return rc ? set_status(cb, rc) : 0;
}

void set_args(ControlBlock* cb, int ndx, void* key, uint32_t rcval, const void* data, int datalen) {
  cb->ndx = ndx;
  cb->keyptr = key;
  cb->rcval = rcval;
  cb->dataptr = const_cast<void*>(data);
  cb->datalen = datalen;
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL _cdupadd(ControlBlock* cb) { return insert_call(cb, kInsertAdd); }

extern "C" TVX_API int TVX_CALL _cunqadd(ControlBlock* cb) {
  int rc = open_write(cb);
  if (rc) return rc;
  const SavedArgs a = save_args(cb);
  cb->rcval = 0;
  const int found = find_exact(cb, a);
  if (found == 0 || found == TVX_FOUND_OTHER_RCVAL)
    rc = TVX_E_FAIL;
  else if (found < TVX_E_FAIL)
    rc = found;
  else
    rc = insert_call(cb, kInsertUnchecked);
  return end_write_call(cb, rc);
}

extern "C" TVX_API int TVX_CALL _csave(ControlBlock* cb) {
  if (block_open(cb) && exclusive_file(cb)) return insert_call(cb, kInsertSave);
  int rc = open_write(cb);
  if (rc) return rc;
  const SavedArgs a = save_args(cb);
  const int found = find_exact(cb, a);
  if (found == 0)
    rc = change_locked(cb, a);
  else if (found == TVX_E_FAIL || found > 0)
    rc = insert_call(cb, kInsertAdd);
  else
    rc = found;
  return end_write_call(cb, rc);
}

extern "C" TVX_API int TVX_CALL _cchange(ControlBlock* cb) {
  if (block_open(cb) && exclusive_file(cb)) return insert_call(cb, kInsertReplace);
  int rc = open_write(cb);
  if (rc) return rc;
  const SavedArgs a = save_args(cb);
  const int found = find_exact(cb, a);
  if (found > 0)
    rc = TVX_E_FAIL;
  else if (found < 0)
    rc = found;
  else
    rc = change_locked(cb, a);
  return end_write_call(cb, rc);
}

#define TVX_ADD_CALL(name, underscore)                                                                      \
  extern "C" TVX_API int TVX_CALL name(ControlBlock* cb, int ndx, void* key, uint32_t rcval, const void* data, \
                                       int datalen) {                                                       \
    if (!block_open(cb)) return TVX_E_NOTOPEN;                                                              \
    set_args(cb, ndx, key, rcval, data, datalen);                                                           \
    cb->keyorder = kHostOrder;                                                                              \
    return underscore(cb);                                                                                  \
  }
TVX_ADD_CALL(cdupadd, _cdupadd)
TVX_ADD_CALL(cunqadd, _cunqadd)
TVX_ADD_CALL(csave, _csave)
TVX_ADD_CALL(cchange, _cchange)
#undef TVX_ADD_CALL
