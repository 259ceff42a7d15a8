// caller_entry.h - keeping the caller's key in `curentry` across work on
// other entries.
//
// After a find or a step the block's `keyptr` points into `curentry`, which
// holds the entry's key in the order `keyorder` names.  The lock calls load
// other entries there (the current entry again, entries of the lock
// index); the caller's bytes and `keyorder` come back when they end, so
// that the two still agree.
#ifndef TARVEX_MULTIUSER_CALLER_ENTRY_H
#define TARVEX_MULTIUSER_CALLER_ENTRY_H

#include <cstdint>
#include <cstring>

#include "tarvex.h"

namespace tvx {

class CallerEntry {
 public:
  explicit CallerEntry(ControlBlock* cb) : cb_(cb), keyorder_(cb->keyorder) {
    const uint8_t* k = static_cast<const uint8_t*>(cb->keyptr);
    keep_ = k >= cb->curentry && k < cb->curentry + sizeof cb->curentry;
    if (keep_) std::memcpy(saved_, cb->curentry, sizeof saved_);
  }
  ~CallerEntry() {
    if (!keep_) return;
    std::memcpy(cb_->curentry, saved_, sizeof saved_);
    cb_->keyorder = keyorder_;
  }
  CallerEntry(const CallerEntry&) = delete;
  CallerEntry& operator=(const CallerEntry&) = delete;

 private:
  ControlBlock* cb_;
  uint32_t keyorder_;
  bool keep_;
  uint8_t saved_[sizeof(ControlBlock::curentry)];
};

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_CALLER_ENTRY_H
