// record_scope.h - small helpers the record calls share: the record
// buffer's usable size, and `refind` set for the span of a call.
#ifndef TARVEX_DATAFILE_RECORD_SCOPE_H
#define TARVEX_DATAFILE_RECORD_SCOPE_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Bytes of the record buffer a call may use: 0 without a buffer.
inline int record_buffer_size(const ControlBlock* cb) {
  if (!cb->recbuf) return 0;
  return cb->recbufsize > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(cb->recbufsize);
}

// `refind` is set while a record call works on the record it looked up by
// id, and given back on every way out: the lock calls do nothing while it
// is set, so a record lock this block holds survives the call's own finds
// and changes of index 49.
class RefindScope {
 public:
  explicit RefindScope(ControlBlock* cb) : cb_(cb), was_(cb->refind) { cb->refind = 1; }
  ~RefindScope() { cb_->refind = was_; }
  RefindScope(const RefindScope&) = delete;
  RefindScope& operator=(const RefindScope&) = delete;

 private:
  ControlBlock* cb_;
  uint32_t was_;
};

}  // namespace tvx

#endif  // TARVEX_DATAFILE_RECORD_SCOPE_H
