// slot_test.h - whether the opener of a slot is still there.
//
// Every shared opener holds the lock on its slot byte (559 + slot, see
// format/lock_bytes.h) from open to close, and the lock goes with the
// handle when the process ends, however it ends.  So a slot whose byte
// could be locked now has no opener: whatever it owns was left behind.
// The test takes nothing (a storage-layer query), so it can never disturb
// the lock of a slot it looks at.  A block's own slot is held without
// asking; a slot number outside 0..129 never names an opener, and no lock
// call is made for it.
#ifndef TARVEX_MULTIUSER_SLOT_TEST_H
#define TARVEX_MULTIUSER_SLOT_TEST_H

#include <cstdint>

#include "format/lock_bytes.h"
#include "storage/file_access.h"
#include "tarvex.h"

namespace tvx {

inline bool valid_opener_slot(uint32_t slot) { return slot < static_cast<uint32_t>(kOpenerSlots); }

// True while an opener holds `slot` (this block included).
inline bool opener_slot_alive(ControlBlock* cb, uint32_t slot) {
  if (!valid_opener_slot(slot)) return false;
  if (cb->userslot >= 0 && static_cast<uint32_t>(cb->userslot) == slot) return true;
  return !fa_test_lock(cb, kSlotBytes + slot, 1);
}

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_SLOT_TEST_H
