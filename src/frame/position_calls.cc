// position_calls.cc - the exported getters of an index's position record:
// getcurkey, fgetrcval, fgetdbyte, fgetndenum.
//
// They read the record without any access bracket, and give the empty key,
// 0 or -1 when the block is not open or the index has no record.
#include <cstring>

#include "btree/btree.h"
#include "frame/call_frame.h"

using namespace tvx;

namespace {

bool position(ControlBlock* cb, int ndx, TreePositionView* view) {
  return !CallStart(cb).stopped() && tree_position(cb, ndx, view);
}

}  // namespace

extern "C" TVX_API void TVX_CALL getcurkey(ControlBlock* cb, int ndx, void* buffer) {
  if (!buffer) return;
  TreePositionView v;
  if (position(cb, ndx, &v) && v.keylen > 0)
    std::memcpy(buffer, v.key, static_cast<size_t>(v.keylen));
  else
    static_cast<uint8_t*>(buffer)[0] = 0;
}

extern "C" TVX_API uint32_t TVX_CALL fgetrcval(ControlBlock* cb, int ndx) {
  TreePositionView v;
  return position(cb, ndx, &v) ? v.rcval : 0;
}

extern "C" TVX_API int TVX_CALL fgetdbyte(ControlBlock* cb, int ndx) {
  TreePositionView v;
  return position(cb, ndx, &v) ? v.dbyte : 0;
}

extern "C" TVX_API int TVX_CALL fgetndenum(ControlBlock* cb, int ndx) {
  TreePositionView v;
  return position(cb, ndx, &v) ? v.leaf : -1;
}
