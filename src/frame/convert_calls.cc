// convert_calls.cc - the exported conversion calls: cconvert, z_cconvert
// and cchgndx (src/maint does the work).
#include "frame/call_frame.h"
#include "maint/convert.h"
#include "maint/key_type_change.h"

using namespace tvx;

// Hands file conversions on by name, with no block to check and no `status` to set. The key type
// change is the one call here that needs an open block, and gives -3 without it.
extern "C" TVX_API int TVX_CALL cconvert(const char* oldname, const char* newname) {
  return convert_file(oldname, newname, nullptr);
}

extern "C" TVX_API int TVX_CALL z_cconvert(const char* oldname, const char* newname, TvxConvertFn callback) {
  return convert_file(oldname, newname, callback);
}

extern "C" TVX_API int TVX_CALL cchgndx(ControlBlock* cb, const void* keydesc) {
  // The lambda carries `keydesc` along, because on_open_block calls its work with the block alone.
  return on_open_block(
      cb, [keydesc](ControlBlock* b) { return change_key_types(b, static_cast<const TvxKeyDesc*>(keydesc)); });
}
