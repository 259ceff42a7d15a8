// delete_calls.cc - the exported calls that remove entries: cdelete,
// cdelcur and their underscore forms.
//
// cdelcur refuses before its access starts when the current entry needs a
// record lock this block does not hold (-107) or the index has no current
// entry (-1).
#include "btree/btree.h"
#include "frame/call_frame.h"

namespace tvx {
namespace {

int remove_call(ControlBlock* cb, int (*remove)(ControlBlock*, TreeCall&)) {
  TreeCall c = call_from_block(cb);
  const int rc = remove(cb, c);
  call_to_block(cb, c);
  return end_write_call(cb, rc);
}

int delete_call(ControlBlock* cb, CallStart s) {
  if (s.writable().check(index_in_range(cb->ndx) && cb->keyptr, TVX_E_RANGE).write_access(TVX_E_ACCESS).stopped())
    return s.result();
  return remove_call(cb, tree_delete);
}

int delete_current_call(ControlBlock* cb, CallStart s) {
  if (s.stopped()) return s.result();
  const int ndx = cb->ndx;
  if (s.index(ndx).writable().check(!delete_needs_lock(cb, ndx), TVX_E_NOTLOCKED).stopped()) return s.result();
  if (s.check(tree_positioned(cb, ndx), TVX_E_FAIL).write_access().stopped()) return s.result();
  return remove_call(cb, tree_delete_current);
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL _cdelete(ControlBlock* cb) { return delete_call(cb, CallStart(cb)); }
extern "C" TVX_API int TVX_CALL _cdelcur(ControlBlock* cb) { return delete_current_call(cb, CallStart(cb)); }

extern "C" TVX_API int TVX_CALL cdelete(ControlBlock* cb, int ndx, void* key, uint32_t rcval) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->ndx = ndx;
  cb->keyptr = key;
  cb->rcval = rcval;
  cb->keyorder = kHostOrder;
  return delete_call(cb, CallStart::open_block(cb));
}

extern "C" TVX_API int TVX_CALL cdelcur(ControlBlock* cb, int ndx) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  cb->ndx = ndx;
  return delete_current_call(cb, CallStart::open_block(cb));
}
