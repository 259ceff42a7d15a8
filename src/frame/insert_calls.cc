// insert_calls.cc - the exported calls that add or replace entries:
// cdupadd, cunqadd, csave, cchange and their underscore forms.
//
// A plain insert (cdupadd, and csave/cchange on an exclusive file) checks
// its arguments inside its write access; the calls that search first
// (cunqadd, and csave/cchange on a shared file) check the index and key
// before it.  The caller's key comes back in the order it came in.
#include "btree/btree.h"
#include "frame/call_frame.h"

namespace tvx {
namespace {

using TreeChange = int (*)(ControlBlock*, TreeCall&);

// An insert in write access of its own.  Its end gives way to a failing
// end of the access, except to the header write a call without data
// already failed with.
int insert_call(ControlBlock* cb, TreeChange change, CallStart s) {
  if (s.writable().write_access().stopped()) return s.result();
  TreeCall c = call_from_block(cb);
  int rc = change(cb, c);
  call_to_block(cb, c);
  const int e = end_write_access(cb);
  if (e && !(c.datalen == 0 && rc == TVX_E_HEADER)) rc = e;
  return set_status(cb, rc);
}

// A change that searches for the entry first.
int search_call(ControlBlock* cb, TreeChange change, CallStart s) {
  if (s.writable().check(index_in_range(cb->ndx) && cb->keyptr, TVX_E_RANGE).write_access().stopped())
    return s.result();
  TreeCall c = call_from_block(cb);
  const int rc = change(cb, c);
  call_to_block(cb, c);
  return end_write_call(cb, rc);
}

// Replacing runs as one insert in an exclusive file, as a search and a
// change of the current entry in a shared one.
int replace_call(ControlBlock* cb, TreeChange change, CallStart s) {
  return !s.stopped() && opened_exclusively(cb) ? insert_call(cb, change, s) : search_call(cb, change, s);
}

void set_args(ControlBlock* cb, int ndx, void* key, uint32_t rcval, const void* data, int datalen) {
  cb->ndx = ndx;
  cb->keyptr = key;
  cb->rcval = rcval;
  cb->dataptr = const_cast<void*>(data);
  cb->datalen = datalen;
  cb->keyorder = kHostOrder;
}

}  // namespace
}  // namespace tvx

using namespace tvx;

// Each underscore form runs its frame on the block's arguments; each
// parameterised form stores its arguments first.
#define TVX_ADD_CALL(name, underscore, frame, change)                                                       \
  extern "C" TVX_API int TVX_CALL underscore(ControlBlock* cb) { return frame(cb, change, CallStart(cb)); }   \
  extern "C" TVX_API int TVX_CALL name(ControlBlock* cb, int ndx, void* key, uint32_t rcval, const void* data, \
                                       int datalen) {                                                       \
    if (!block_open(cb)) return TVX_E_NOTOPEN;                                                              \
    set_args(cb, ndx, key, rcval, data, datalen);                                                           \
    return frame(cb, change, CallStart::open_block(cb));                                                    \
  }
TVX_ADD_CALL(cdupadd, _cdupadd, insert_call, tree_add)
TVX_ADD_CALL(cunqadd, _cunqadd, search_call, tree_add_unique)
TVX_ADD_CALL(csave, _csave, replace_call, tree_save)
TVX_ADD_CALL(cchange, _cchange, replace_call, tree_change)
#undef TVX_ADD_CALL
