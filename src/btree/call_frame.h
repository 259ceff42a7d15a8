// call_frame.h - the frame every exported tree call runs in.
//
// Order: the block must be open (-3, nothing stored), the index number in
// 1..50 (-2, stored); then read or write access starts (a failure is given
// at once, without ending the access); the work runs; ending the access
// comes last and its error wins over the work's result, which is stored in
// `status`.
#ifndef TARVEX_BTREE_CALL_FRAME_H
#define TARVEX_BTREE_CALL_FRAME_H

#include "cache/image_table.h"
#include "cache/node_cache.h"
#include "format/control_block.h"
#include "format/indexes.h"
#include "multiuser/access.h"
#include "tarvex.h"

namespace tvx {

inline bool exclusive_file(const ControlBlock* cb) { return cb->openmode == TVX_MODE_EXCLUSIVE; }

// Start of an engine call on an open block: tables kept from earlier
// calls are dropped (other code may have changed the images since).
inline void begin_tree_call() { forget_entry_tables(); }

// strtread and endread, with the exclusive case inline: an exclusive file
// takes no locks and has nothing to check.
inline int begin_read(ControlBlock* cb) {
  if (!exclusive_file(cb) || !g_cache_running) return strtread(cb);
  if (cb->readdepth == 0 && cb->writedepth == 0) cb->stopcode = 0;
  return 0;
}
inline int end_read(ControlBlock* cb) {
  if (!exclusive_file(cb)) return endread(cb);
  restore_caller_key(cb);
  return 0;
}

inline int end_read_call(ControlBlock* cb, int rc) {
  const int e = end_read(cb);
  return set_status(cb, e ? e : rc);
}
inline int end_write_call(ControlBlock* cb, int rc) {
  const int e = endwrit(cb);
  return set_status(cb, e ? e : rc);
}

}  // namespace tvx

#endif  // TARVEX_BTREE_CALL_FRAME_H
