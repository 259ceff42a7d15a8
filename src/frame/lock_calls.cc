// lock_calls.cc - the exported semaphore, record-lock and data-record-lock
// calls: msetsema, mtstsema, mclrsema, msetlock, mtstlock, mclrlock,
// msetrec, mtstrec, mclrrec, and tvx_slotheld.
//
// Each checks the block (-3, nothing stored) and its arguments, runs the
// locks layer (which opens the access brackets it needs) and leaves the
// result in `status`.
#include "frame/call_frame.h"
#include "multiuser/record_locks.h"
#include "multiuser/semaphores.h"
#include "multiuser/slot_test.h"

using namespace tvx;

namespace {

using SemaphoreCall = int (*)(ControlBlock*, const void*, uint32_t, int);
using RecordLockCall = int (*)(ControlBlock*, int);

// Runs the lock calls through three small frames, one for each shape of arguments, with the set,
// test or clear function passed in as a pointer. A frame refuses a closed block first, then a bad
// argument, and only then calls the locks layer and stores its result. This one refuses a null
// name with -2.
int semaphore_call(ControlBlock* cb, SemaphoreCall call, const void* name, uint32_t value, int owner) {
  CallStart s(cb);
  if (s.check(name != nullptr, TVX_E_RANGE).stopped()) return s.result();
  return set_status(cb, call(cb, name, value, owner));
}

// An index outside 1..50 stops the call before the locks layer is reached: msetlock(cb, 51) stores
// and returns -2 and takes no lock.
int record_lock_call(ControlBlock* cb, RecordLockCall call, int ndx) {
  CallStart s(cb);
  if (s.index(ndx).stopped()) return s.result();
  return set_status(cb, call(cb, ndx));
}

// There is no argument to check, so the layer works from the block alone.
int data_record_call(ControlBlock* cb, int (*call)(ControlBlock*)) {
  CallStart s(cb);
  if (s.stopped()) return s.result();
  return set_status(cb, call(cb));
}

}  // namespace

extern "C" TVX_API int TVX_CALL msetsema(ControlBlock* cb, const void* name, uint32_t value, int owner) {
  return semaphore_call(cb, set_semaphore, name, value, owner);
}
extern "C" TVX_API int TVX_CALL mtstsema(ControlBlock* cb, const void* name, uint32_t value, int owner) {
  return semaphore_call(cb, test_semaphore, name, value, owner);
}
extern "C" TVX_API int TVX_CALL mclrsema(ControlBlock* cb, const void* name, uint32_t value, int owner) {
  return semaphore_call(cb, clear_semaphore, name, value, owner);
}

extern "C" TVX_API int TVX_CALL msetlock(ControlBlock* cb, int ndx) { return record_lock_call(cb, take_record_lock, ndx); }
extern "C" TVX_API int TVX_CALL mtstlock(ControlBlock* cb, int ndx) { return record_lock_call(cb, test_record_lock, ndx); }
extern "C" TVX_API int TVX_CALL mclrlock(ControlBlock* cb, int ndx) {
  return record_lock_call(cb, clear_record_lock, ndx);
}

extern "C" TVX_API int TVX_CALL msetrec(ControlBlock* cb) { return data_record_call(cb, set_data_record_lock); }
extern "C" TVX_API int TVX_CALL mtstrec(ControlBlock* cb) { return data_record_call(cb, test_data_record_lock); }
extern "C" TVX_API int TVX_CALL mclrrec(ControlBlock* cb) { return data_record_call(cb, clear_data_record_lock); }

// Answers through the return value alone: 1 for a live slot, 0 for one that is not, a negative
// code for a closed block or bad slot. This function stores none of these in `status`.
extern "C" TVX_API int TVX_CALL tvx_slotheld(ControlBlock* cb, int slot) {
  CallStart s(cb);
  if (s.stopped()) return s.result();
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (slot < 0 || !valid_opener_slot(static_cast<uint32_t>(slot))) return TVX_E_RANGE;
  return opener_slot_alive(cb, static_cast<uint32_t>(slot)) ? 1 : 0;
}
