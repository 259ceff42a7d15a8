// check_calls.cc - the exported consistency checks: bcheck, z_bcheck
// (maint/tree_check.h) and ccheck, z_ccheck (maint/leaf_repair.h).
#include "frame/call_frame.h"
#include "maint/leaf_repair.h"
#include "maint/tree_check.h"

using namespace tvx;

// Runs the tree check inside a single read access, while the leaf repair takes a file name instead
// of a block and goes straight to the maintenance code. bcheck and ccheck end in their z_ forms
// with the extra arguments null.
extern "C" TVX_API int TVX_CALL z_bcheck(ControlBlock* cb, TvxProgressFn callback) {
  CallStart s(cb);
  if (s.stopped()) return s.result();
  // Cleared before read access is tried, so a call refused there leaves no findings of an earlier
  // check.
  cb->stopcode = 0;
  cb->chknode = 0;
  cb->chkcode = 0;
  if (s.read_access().stopped()) return s.result();
  return end_read_call(cb, check_trees(cb, callback));
}

extern "C" TVX_API int TVX_CALL bcheck(ControlBlock* cb) { return z_bcheck(cb, nullptr); }

extern "C" TVX_API int TVX_CALL z_ccheck(const char* name, const char* rejects, const void* defs,
                                         TvxProgressFn callback) {
  if (!name) return TVX_E_RANGE;
  return repair_leaves(name, rejects, defs, callback);
}

extern "C" TVX_API int TVX_CALL ccheck(const char* name, const char* rejects) {
  // `rejects` is required here, though z_ccheck passes a null one on.
  if (!name || !rejects) return TVX_E_RANGE;
  return z_ccheck(name, rejects, nullptr, nullptr);
}
