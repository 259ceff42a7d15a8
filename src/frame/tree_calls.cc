// tree_calls.cc - the exported find and step calls: cfind, cfirst, clast,
// cnext, cprev, cgetcur, their underscore forms, and cnextrep.
//
// Each runs inside read access.  A successful call leaves the entry in the
// block (`keyptr` = `curentry`: key in the file's order until the access
// ends, then in host order; the first data fragment behind it; `rcval`;
// `fbyte`), the whole data in the caller's buffer (`datalen` = bytes
// placed, `retlen` = whole length, `dataptr` the caller's pointer again),
// and the index's position on the entry's first fragment.
#include "btree/btree.h"
#include "btree/record_lock_steps.h"
#include "frame/call_frame.h"

namespace tvx {
namespace {

using TreeRead = int (*)(ControlBlock*, TreeCall&);

// A step leaves the current entry, and its record lock goes first, before
// read access: giving a lock up takes write access, and two openers that
// each held read access while waiting for it would wait on each other.
// (Inside a read bracket of the caller's it is released there.)
void leave_current(ControlBlock* cb, int ndx, TreeRead read, const CallStart& s) {
  if (!s.stopped() && read != tree_current && index_in_range(ndx)) release_record_lock_if_held(cb, ndx);
}

int read_call(ControlBlock* cb, TreeRead read, CallStart s) {
  leave_current(cb, cb->ndx, read, s);
  if (s.index(cb->ndx).read_access().stopped()) return s.result();
  TreeCall c = call_from_block(cb);
  const int rc = read(cb, c);
  call_to_block(cb, c);
  return end_read_call(cb, rc);
}

void set_args(ControlBlock* cb, int ndx, void* data, int datalen) {
  cb->ndx = ndx;
  cb->dataptr = data;
  cb->datalen = datalen;
}

// cnextrep hands each entry to the caller's callback through the block:
// the entry's fields are the block's while the callback runs (key in host
// order when `hostkeys` is set), and whatever the callback's own calls
// leave there is the scan's to go on with.
int visit_entry(void* context, ControlBlock* cb, TreeCall& c, void* buf, int length) {
  if (cb->hostkeys) tree_key_to_host(cb, c);
  call_to_block(cb, c);
  const int go_on = (*static_cast<TvxRepeatFn*>(context))(cb, c.ndx, buf, length);
  c = call_from_block(cb);
  return go_on;
}

}  // namespace
}  // namespace tvx

using namespace tvx;

// Each underscore form runs its frame on the block's arguments; each
// parameterised form stores its arguments first.
#define TVX_READ_CALL(name, underscore, read)                                                               \
  extern "C" TVX_API int TVX_CALL underscore(ControlBlock* cb) { return read_call(cb, read, CallStart(cb)); } \
  extern "C" TVX_API int TVX_CALL name(ControlBlock* cb, int ndx, void* data, int datalen) {                 \
    if (!block_open(cb)) return TVX_E_NOTOPEN;                                                              \
    set_args(cb, ndx, data, datalen);                                                                       \
    return read_call(cb, read, CallStart::open_block(cb));                                                  \
  }
TVX_READ_CALL(cfirst, _cfirst, tree_first)
TVX_READ_CALL(clast, _clast, tree_last)
TVX_READ_CALL(cnext, _cnext, tree_next)
TVX_READ_CALL(cprev, _cprev, tree_prev)
TVX_READ_CALL(cgetcur, _cgetcur, tree_current)
#undef TVX_READ_CALL

extern "C" TVX_API int TVX_CALL _cfind(ControlBlock* cb) { return read_call(cb, tree_find, CallStart(cb)); }

extern "C" TVX_API int TVX_CALL cfind(ControlBlock* cb, int ndx, void* key, uint32_t rcval, void* data, int datalen) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  set_args(cb, ndx, data, datalen);
  cb->keyptr = key;
  cb->rcval = rcval;
  cb->keyorder = kHostOrder;
  return read_call(cb, tree_find, CallStart::open_block(cb));
}

extern "C" TVX_API int TVX_CALL cnextrep(ControlBlock* cb, int ndx, void* buffer, int size, TvxRepeatFn callback) {
  CallStart s(cb);
  leave_current(cb, ndx, tree_next, s);
  if (s.read_access(TVX_E_ACCESS).stopped()) return s.result();
  // The scan starts with a step as cnext(cb, ndx, nullptr, 0) makes it.
  set_args(cb, ndx, nullptr, 0);
  int first = TVX_E_RANGE;
  if (index_in_range(ndx)) {
    TreeCall c = call_from_block(cb);
    first = tree_next(cb, c);
    call_to_block(cb, c);
  }
  set_status(cb, first);
  if (first != 0) {
    const int e = end_read_access(cb);
    return e ? e : first;
  }
  TreeCall c = call_from_block(cb);
  const int rc = tree_scan(cb, c, static_cast<uint8_t*>(buffer), buffer ? size : 0, callback ? visit_entry : nullptr,
                           &callback);
  call_to_block(cb, c);
  return end_read_call(cb, rc);
}
