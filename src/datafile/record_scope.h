// record_scope.h - small helpers the record calls share: the record
// buffer's usable size, and `refind` set for the span of a call.
#ifndef TARVEX_DATAFILE_RECORD_SCOPE_H
#define TARVEX_DATAFILE_RECORD_SCOPE_H

#include <cstdint>

#include "format/control_block.h"
#include "tarvex.h"

namespace tvx {

// Bytes of the record buffer a call may use: 0 without a buffer.
inline int record_buffer_size(const ControlBlock* cb) {
  if (!cb->recbuf) return 0;
  return cb->recbufsize > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(cb->recbufsize);
}

// RefindScope (format/control_block.h) keeps `refind` set while a record
// call works on the record it looked up by id: the lock calls do nothing
// while it is set, so a record lock this block holds survives the call's
// own finds and changes of index 49.

}  // namespace tvx

#endif  // TARVEX_DATAFILE_RECORD_SCOPE_H
