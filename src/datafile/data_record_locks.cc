// data_record_locks.cc - the data-record lock steps (data_record_locks.h).
#include "datafile/data_record_locks.h"

#include "btree/record_lock_steps.h"
#include "datafile/record_ids.h"
#include "format/indexes.h"

namespace tvx {
namespace {

template <typename Step>
int without_refind(ControlBlock* cb, Step step) {
  const uint32_t refind = cb->refind;
  cb->refind = 0;
  const int rc = step(cb, kRecordIndex);
  cb->refind = refind;
  return rc;
}

}  // namespace

int test_current_record_lock(ControlBlock* cb) {
  if (const int rc = release_other_record_lock(cb)) return rc;
  // Index 49's position may stand on another record even while `lockedid`
  // names this one (a dgetid of another record keeps the lock): the test
  // is of record `curid`, so it is found first (keeping the lock).
  int len = 0;
  const int rc = find_record(cb, static_cast<uint32_t>(cb->curid), nullptr, 0, &len);
  if (rc) return rc == TVX_E_FAIL ? TVX_E_NOCURRENT : rc;
  return test_record_lock(cb, kRecordIndex);
}

int release_other_record_lock(ControlBlock* cb) {
  if (cb->lockedid == cb->curid) return 0;
  // Nothing is held once a step or an add on index 49 gave the lock up:
  // only `lockedid` is left to forget.  (Clearing would test the entry
  // the position stands on, and another opener's lock there is no failure
  // of this call.)
  if (!record_lock_noted(cb, kRecordIndex)) {
    cb->lockedid = kNoRecord;
    return 0;
  }
  const int rc = without_refind(cb, clear_record_lock);
  cb->lockedid = kNoRecord;
  return rc == TVX_E_NOCURRENT || rc > 0 ? 0 : rc;
}

int release_before_lookup(ControlBlock* cb, int ndx) {
  const int rc = release_record_lock_if_held(cb, ndx);
  if (ndx == kRecordIndex && !record_lock_noted(cb, ndx)) cb->lockedid = kNoRecord;
  return rc;
}

int lock_found_record(ControlBlock* cb) { return without_refind(cb, take_record_lock); }
int unlock_found_record(ControlBlock* cb) { return without_refind(cb, clear_record_lock); }

}  // namespace tvx
