// record_calls.cc - the exported calls of data files and record lookup:
// dbcreate, dbopen, cidclose, dmclose, dadd, dupdate, ddelete, cidread,
// cidfind, dseq, dgetid, dgetcnt, dsetkey, checkdlist
// (datafile/records.h does the work).
//
// Each call on an open block leaves its result in `status`.
#include "datafile/records.h"
#include "frame/call_frame.h"
#include "indexfile/lifecycle.h"

using namespace tvx;

namespace {

// Passes data file and record calls to the records layer, mostly through this wrapper, which gives
// -3 on a closed block and otherwise stores the work's result in `status`. Unlike on_open_block it
// builds no CallStart, so it does not drop the engine's kept entry tables. It opens no access
// itself either.
template <typename Work>
int record_call(ControlBlock* cb, Work work) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  return set_status(cb, work(cb));
}

}  // namespace

extern "C" TVX_API int TVX_CALL dbcreate(ControlBlock* cb, const char* name, void* recbuf, int recbufsize, int mode,
                                         int byteorder, const void* keydesc) {
  // The block goes on unchecked, as it need not be open before the file is created.
  return create_data_file(cb, name, recbuf, recbufsize, mode, byteorder, keydesc);
}

extern "C" TVX_API int TVX_CALL dbopen(ControlBlock* cb, const char* name, void* recbuf, int recbufsize, int mode,
                                       int access, const void* keydesc) {
  return open_data_file(cb, name, recbuf, recbufsize, mode, access, keydesc);
}

// Both close calls use on_open_block rather than record_call, so the frame writes nothing to the
// block after close_file returns.
extern "C" TVX_API int TVX_CALL cidclose(ControlBlock* cb) { return on_open_block(cb, close_file); }
extern "C" TVX_API int TVX_CALL dmclose(ControlBlock* cb) { return on_open_block(cb, close_file); }

extern "C" TVX_API int TVX_CALL dadd(ControlBlock* cb, const void* fieldlist) {
  // The lambda only carries the field list along and runs before record_call returns, so the
  // pointer need not outlive the call.
  return record_call(cb, [fieldlist](ControlBlock* b) { return add_record(b, fieldlist); });
}

extern "C" TVX_API int TVX_CALL dupdate(ControlBlock* cb, const void* fieldlist) {
  return record_call(cb, [fieldlist](ControlBlock* b) { return update_record(b, fieldlist); });
}

extern "C" TVX_API int TVX_CALL ddelete(ControlBlock* cb, const void* fieldlist) {
  return record_call(cb, [fieldlist](ControlBlock* b) { return delete_record(b, fieldlist); });
}

extern "C" TVX_API int TVX_CALL cidread(ControlBlock* cb, const void* fieldlist) {
  return record_call(cb, [fieldlist](ControlBlock* b) { return read_record(b, fieldlist); });
}

extern "C" TVX_API int TVX_CALL cidfind(ControlBlock* cb, int ndx, void* key, int keytype, int mode) {
  // Index, key type and mode are not checked here; they reach the records layer as given.
  return record_call(cb, [=](ControlBlock* b) { return find_record_by_key(b, ndx, key, keytype, mode); });
}

extern "C" TVX_API int TVX_CALL dseq(ControlBlock* cb, int ndx, int dir) {
  return record_call(cb, [=](ControlBlock* b) { return step_to_record(b, ndx, dir); });
}

extern "C" TVX_API int TVX_CALL dgetid(ControlBlock* cb) { return record_call(cb, read_record_tag); }

// The count comes back in the block's `rcval`, and the return value is a result code. cgetcnt
// makes its own open check and runs in read access, so record_call is not needed.
extern "C" TVX_API int TVX_CALL dgetcnt(ControlBlock* cb) { return cgetcnt(cb); }

extern "C" TVX_API int TVX_CALL dsetkey(ControlBlock* cb, int ndx, const void* fieldlist, int fieldno, void* dst) {
  return record_call(cb, [=](ControlBlock* b) { return record_search_key(b, ndx, fieldlist, fieldno, dst); });
}

// Needs no block, and the return value is the hash itself, not a result code.
extern "C" TVX_API int TVX_CALL checkdlist(const void* fieldlist) { return field_list_hash(fieldlist); }
