// entry_calls.cc - cchgcur and _cchgcur: the current entry's data replaced.
#include "btree/btree.h"
#include "frame/call_frame.h"

namespace tvx {
namespace {

// Replaces the current entry's data under write access, for a writable file and an index in 1..50.
// Both exported forms end here and differ in whether the arguments are already in the block or
// stored first.
int change_current_call(ControlBlock* cb, CallStart s) {
  if (s.writable().index(cb->ndx).write_access().stopped()) return s.result();
  TreeCall c = call_from_block(cb);
  const int rc = tree_change_current(cb, c);
  call_to_block(cb, c);
  return end_write_call(cb, rc);
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL _cchgcur(ControlBlock* cb) { return change_current_call(cb, CallStart(cb)); }

extern "C" TVX_API int TVX_CALL cchgcur(ControlBlock* cb, int ndx, const void* data, int datalen) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  // `keyptr`, `keyorder` and `rcval` are not set, so the call carries whatever the block last held
  // there.
  cb->ndx = ndx;
  cb->dataptr = const_cast<void*>(data);
  cb->datalen = datalen;
  return change_current_call(cb, CallStart::open_block(cb));
}
