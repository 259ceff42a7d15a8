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


// Start of an engine call on an open block: tables kept from earlier
// calls are dropped (other code may have changed the images since).
inline void begin_tree_call() { forget_entry_tables(); }

// strtread and endread, with the exclusive case inline: an exclusive file
// takes no locks and has nothing to check.
inline int begin_read(ControlBlock* cb) {
  if (!opened_exclusively(cb) || !g_cache_running) return strtread(cb);
  if (cb->readdepth == 0 && cb->writedepth == 0) cb->stopcode = 0;
  return 0;
}
inline int end_read(ControlBlock* cb) {
  if (!opened_exclusively(cb)) return endread(cb);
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

// The start of one exported call: the block must be open (-3, nothing
// stored; engine tables kept from earlier calls are dropped, since other
// code may have changed the images since), then the call's own checks in
// the order it lists them, then read or write access.  The first check
// that fails stops the call; its code is the result and is stored in
// `status`.  A call that got its access ends it with end_read_call or
// end_write_call.
//
//   CallStart c(cb);
//   if (c.writable().index(cb->ndx).write_access().stopped()) return c.result();
class CallStart {
 public:
  explicit CallStart(ControlBlock* cb) : cb_(cb), rc_(block_open(cb) ? 0 : TVX_E_NOTOPEN) {
    if (rc_ == 0) begin_tree_call();
  }
  // -33 on a file opened read-only.
  CallStart& writable() { return check(cb_->readonly != TVX_ACCESS_READ, TVX_E_READONLY); }
  // -2 for an index number outside 1..50.
  CallStart& index(int ndx) { return check(index_in_range(ndx), TVX_E_RANGE); }
  CallStart& check(bool ok, int code) {
    if (rc_ == 0 && !ok) rc_ = set_status(cb_, code);
    return *this;
  }
  // Read / write access; a failure is the result, or `failure` in its place.
  CallStart& read_access(int failure = 0) {
    if (rc_ == 0) access(begin_read(cb_), failure);
    return *this;
  }
  CallStart& write_access(int failure = 0) {
    if (rc_ == 0) access(strtwrit(cb_), failure);
    return *this;
  }
  bool stopped() const { return rc_ != 0; }
  int result() const { return rc_; }

 private:
  void access(int r, int failure) {
    if (r) rc_ = set_status(cb_, failure ? failure : r);
  }
  ControlBlock* cb_;
  int rc_;
};

}  // namespace tvx

#endif  // TARVEX_BTREE_CALL_FRAME_H
