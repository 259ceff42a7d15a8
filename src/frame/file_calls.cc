// file_calls.cc - the exported calls that create, open, flush and close
// index files, set the write policy, and delete native files:
// bcreate, ccreate, bopen, _bopen, copen, imgopen, imgclose, mclose,
// cflush, csetfile, ciunlink (indexfile/lifecycle.h does the work).
#include "frame/call_frame.h"
#include "indexfile/lifecycle.h"
#include "storage/file_access.h"

using namespace tvx;

// Forwards creating, opening, flushing and closing to the lifecycle layer. Create and open calls
// pass the block on unchecked, since it need not be open yet; the close, flush and policy calls
// give -3 on a closed one.
extern "C" TVX_API int TVX_CALL bcreate(ControlBlock* cb, const char* name, int mode, int byteorder,
                                        const void* keydesc) {
  return create_file(cb, name, mode, byteorder, keydesc);
}

extern "C" TVX_API int TVX_CALL ccreate(ControlBlock* cb, const char* name) {
  // Equals bcreate with exclusive mode, host byte order and a null key description.
  return create_file(cb, name, TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, nullptr);
}

extern "C" TVX_API int TVX_CALL _bopen(ControlBlock* cb, const char* name, int mode, int access) {
  return open_plain(cb, name, mode, access);
}

extern "C" TVX_API int TVX_CALL imgopen(ControlBlock* cb, const char* name, int mode, int access) {
  return open_image(cb, name, mode, access);
}

extern "C" TVX_API int TVX_CALL bopen(ControlBlock* cb, const char* name, int mode, int access,
                                      const void* keydesc) {
  return open_with_keys(cb, name, mode, access, keydesc);
}

extern "C" TVX_API int TVX_CALL copen(ControlBlock* cb, const char* name) {
  // Takes the path of bopen with a null key description, not the open_plain path of _bopen.
  return open_with_keys(cb, name, TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE, nullptr);
}

// on_open_block also drops the engine's kept entry tables before the close runs.
extern "C" TVX_API int TVX_CALL mclose(ControlBlock* cb) { return on_open_block(cb, close_file); }
extern "C" TVX_API int TVX_CALL imgclose(ControlBlock* cb) { return on_open_block(cb, close_image); }
extern "C" TVX_API int TVX_CALL cflush(ControlBlock* cb) { return on_open_block(cb, flush_file); }

extern "C" TVX_API int TVX_CALL csetfile(ControlBlock* cb, int policy) {
  // `policy` is not range-checked here; set_write_policy gets it as given.
  return on_open_block(cb, [policy](ControlBlock* b) { return set_write_policy(b, policy); });
}

// No block is involved, so no `status` is set, and the result is brought down to exactly 1 or 0.
extern "C" TVX_API int TVX_CALL ciunlink(const char* name) { return remove_native_file(name) ? 1 : 0; }
