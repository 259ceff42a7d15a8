// marker.h - the write-in-progress marker (u16 at byte 1010, file byte
// order): 0x33BD while a write of write policy 4 is under way, 0 when
// clean.  A file whose marker is set was left in the middle of a write:
// opening it with key descriptors and every write access in policy 4
// refuse it until the marker is cleared.
#ifndef TARVEX_INDEXFILE_MARKER_H
#define TARVEX_INDEXFILE_MARKER_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// 0 clean, -40 set, -4 when it cannot be read.
int read_marker(ControlBlock* cb);
// Writes `value` as the marker: 0, -4 when the seek fails, -8 when the
// write fails.  Nothing is flushed.
int write_marker(ControlBlock* cb, uint16_t value);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_MARKER_H
