// data_file.cc - creating and opening data files: dbcreate, dbopen
// (records.h).  A data file is an index file; the record layer adds only
// its record buffer, the current and locked record and the tag byte to the
// block.
#include "datafile/record_ids.h"
#include "datafile/records.h"
#include "indexfile/lifecycle.h"

namespace tvx {
namespace {

bool buffer_ok(const void* recbuf, int recbufsize) { return recbufsize >= 0 && (recbuf || recbufsize == 0); }

int with_buffer(ControlBlock* cb, int rc, void* recbuf, int recbufsize) {
  if (rc == 0) {
    cb->recbuf = recbuf;
    cb->recbufsize = static_cast<uint32_t>(recbufsize);
    cb->curid = kNoRecord;
    cb->lockedid = kNoRecord;
    // The tag every record added gets until the host sets another or a
    // read brings one; the block held anything before the open.
    cb->rectag = 0;
  }
  return rc;
}

}  // namespace

int create_data_file(ControlBlock* cb, const char* name, void* recbuf, int recbufsize, int mode, int byteorder,
                     const void* keydesc) {
  if (!buffer_ok(recbuf, recbufsize)) return TVX_E_RANGE;
  return with_buffer(cb, create_file(cb, name, mode, byteorder, keydesc), recbuf, recbufsize);
}

int open_data_file(ControlBlock* cb, const char* name, void* recbuf, int recbufsize, int mode, int access,
                   const void* keydesc) {
  if (!buffer_ok(recbuf, recbufsize)) return TVX_E_RANGE;
  return with_buffer(cb, open_with_keys(cb, name, mode, access, keydesc), recbuf, recbufsize);
}

}  // namespace tvx
