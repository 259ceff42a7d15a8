// call_frame.h - the frame every exported call on an open block runs in.
//
// Order: the block must be open (-3, nothing stored), then the call's own
// checks in the order it lists them, each failure stored in `status`; then
// read or write access starts (a failure is given at once, without ending
// the access); the work runs; ending the access comes last and its error
// wins over the work's result, which is stored in `status`.
//
//   CallStart s(cb);
//   if (s.writable().index(cb->ndx).write_access().stopped()) return s.result();
//   ...
//   return end_write_call(cb, rc);
//
// A parameterised form stores its arguments in the block once the block is
// known to be open (block_open) and goes on as the underscore form, with a
// frame that does not check the block again (CallStart::open_block).
//
// The tree calls hand their arguments to the engine in a TreeCall taken
// from the block's argument fields, and put the call's results back there
// before the access ends (which gives the caller's key back in host
// order).
#ifndef TARVEX_FRAME_CALL_FRAME_H
#define TARVEX_FRAME_CALL_FRAME_H

#include "btree/btree.h"
#include "cache/image_table.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/indexes.h"
#include "multiuser/access.h"
#include "tarvex.h"

namespace tvx {

class CallStart {
 public:
  // Engine tables kept from earlier calls are dropped: code outside the
  // engine may have changed the images since.
  explicit CallStart(ControlBlock* cb) : CallStart(cb, block_open(cb)) {}
  // The frame of a call that found the block open itself.
  static CallStart open_block(ControlBlock* cb) { return CallStart(cb, true); }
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
    if (rc_ == 0) access(begin_write_access(cb_), failure);
    return *this;
  }
  bool stopped() const { return rc_ != 0; }
  int result() const { return rc_; }

 private:
  void access(int r, int failure) {
    if (r) rc_ = set_status(cb_, failure ? failure : r);
  }
  CallStart(ControlBlock* cb, bool open) : cb_(cb), rc_(open ? 0 : TVX_E_NOTOPEN) {
    if (open) forget_entry_tables();
  }
  ControlBlock* cb_;
  int rc_;
};

// A call whose only check is the open block: its work, or -3.
template <typename Work>
int on_open_block(ControlBlock* cb, Work work) {
  CallStart s(cb);
  return s.stopped() ? s.result() : work(cb);
}

inline int end_read_call(ControlBlock* cb, int rc) {
  const int e = end_read(cb);
  return set_status(cb, e ? e : rc);
}
inline int end_write_call(ControlBlock* cb, int rc) {
  return set_status(cb, end_write_access_with(cb, rc));
}

// The block's argument fields as the arguments of a tree call, and the
// call's results back into them.
inline TreeCall call_from_block(const ControlBlock* cb) {
  return TreeCall{cb->ndx, cb->keyptr, cb->keyorder, cb->rcval, cb->dataptr, cb->datalen};
}
inline void call_to_block(ControlBlock* cb, const TreeCall& c) {
  cb->ndx = c.ndx;
  cb->keyptr = c.key;
  cb->keyorder = c.keyorder;
  cb->rcval = c.rcval;
  cb->dataptr = c.data;
  cb->datalen = c.datalen;
}

}  // namespace tvx

#endif  // TARVEX_FRAME_CALL_FRAME_H
