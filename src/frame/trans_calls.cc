// trans_calls.cc - the exported calls of transactions and backup images:
// transtst, transbeg, transend, translog, transroll, imageback, imagerest
// (src/trans does the work).
#include "frame/call_frame.h"
#include "trans/backup_image.h"
#include "trans/log_left.h"
#include "trans/rollback.h"
#include "trans/transaction.h"

using namespace tvx;

// Checks the block and hands transactions and backup images to their own layer, opening no access
// here. Asking what is left of the log works on a read-only file too, while beginning, ending,
// logging and rolling back refuse one with -33.
extern "C" TVX_API int TVX_CALL transtst(ControlBlock* cb) {
  CallStart s(cb);
  return s.stopped() ? s.result() : set_status(cb, log_left(cb));
}

extern "C" TVX_API int TVX_CALL transbeg(ControlBlock* cb, int mode, ControlBlock* mirror) {
  CallStart s(cb);
  if (s.writable().stopped()) return s.result();
  // Returned without being stored in `status` here, unlike the results of transend and transroll.
  // `mirror` is passed on unchecked.
  return begin_transaction(cb, mode, mirror);
}

extern "C" TVX_API int TVX_CALL transend(ControlBlock* cb, int mode) {
  CallStart s(cb);
  if (s.writable().stopped()) return s.result();
  return set_status(cb, end_transaction(cb, mode));
}

extern "C" TVX_API int TVX_CALL translog(ControlBlock* cb, int type, const void* payload) {
  CallStart s(cb);
  if (s.writable().stopped()) return s.result();
  return log_caller_entry(cb, type, payload);
}

extern "C" TVX_API int TVX_CALL transroll(ControlBlock* cb, TvxRollFn callback, int newmode, ControlBlock* newmirror) {
  CallStart s(cb);
  if (s.writable().stopped()) return s.result();
  return set_status(cb, roll_back(cb, callback, newmode, newmirror));
}

extern "C" TVX_API int TVX_CALL imageback(ControlBlock* cb, ControlBlock* img) {
  // Both blocks must be open, and -3 does not tell which one was not. Without a CallStart there is
  // no read-only check here and nothing is stored in either `status`.
  if (!block_open(cb) || !block_open(img)) return TVX_E_NOTOPEN;
  return attach_image(cb, img);
}

extern "C" TVX_API int TVX_CALL imagerest(ControlBlock* cb, ControlBlock* img) {
  if (!block_open(cb) || !block_open(img)) return TVX_E_NOTOPEN;
  return restore_image(cb, img);
}
