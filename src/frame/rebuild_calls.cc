// rebuild_calls.cc - the exported rebuild calls: cbuild, bbuild, z_bbuild,
// dbuild, addroot, droproot.  The work is src/maint's (rebuild.h); each
// call that changes an open file refuses a read-only one and leaves its
// result in that block's `status`.
#include "frame/call_frame.h"
#include "maint/rebuild.h"

using namespace tvx;

extern "C" TVX_API int TVX_CALL cbuild(const char* oldname, const char* newname, const void* defs) {
  return build_file(oldname, newname, defs);
}

extern "C" TVX_API int TVX_CALL z_bbuild(const char* oldname, ControlBlock* newcb, int order, TvxBuildFn callback) {
  CallStart s(newcb);
  if (s.writable().stopped()) return s.result();
  return set_status(newcb, build_into(oldname, newcb, order, callback));
}

extern "C" TVX_API int TVX_CALL bbuild(const char* oldname, ControlBlock* newcb, int order) {
  return z_bbuild(oldname, newcb, order, nullptr);
}

extern "C" TVX_API int TVX_CALL dbuild(ControlBlock* old, ControlBlock* newcb, void* buffer, int size,
                                       const void* fieldlist, TvxFieldListFn callback) {
  if (!block_open(old)) return TVX_E_NOTOPEN;
  CallStart s(newcb);
  if (s.writable().stopped()) return s.result();
  return set_status(newcb, build_records(old, newcb, buffer, size, fieldlist, callback));
}

extern "C" TVX_API int TVX_CALL addroot(ControlBlock* cb, int ndx, int tree) {
  CallStart s(cb);
  if (s.writable().stopped()) return s.result();
  return set_status(cb, add_root(cb, ndx, tree));
}

extern "C" TVX_API int TVX_CALL droproot(ControlBlock* cb, int ndx) {
  CallStart s(cb);
  if (s.writable().stopped()) return s.result();
  return set_status(cb, drop_root(cb, ndx));
}
