// marker.h - the write-in-progress marker (u16 at byte 1010, file byte
// order): 0x33BD while a write of write policy 4 is under way, 0 when
// clean (marker_reads_set: a torn marker reads as set).  A file whose marker is set was left in the middle of a write:
// opening it with key descriptors and every write access in policy 4
// refuse it until the marker is cleared.
#ifndef TARVEX_INDEXFILE_MARKER_H
#define TARVEX_INDEXFILE_MARKER_H

#include <cstdint>

#include "format/control_block.h"
#include "tarvex.h"

namespace tvx {

// 0 clean, -40 set, -4 when it cannot be read.
int read_marker(ControlBlock* cb);
// Writes `value` as the marker: 0, -4 when the seek fails, -8 when the
// write fails.  Nothing is flushed.
int write_marker(ControlBlock* cb, uint16_t value);

// The marker step that every header and node write runs first: in write
// policy 4, the first write of a write access sets the marker (and, in a
// shared file, takes the write range first).  The step belongs to the
// write access, which defines it (multiuser/access.cc); any failure stops
// the write.
int marker_step(ControlBlock* cb);
// Before-images protect the nodes they describe only once they are on
// disk: an attached backup image that grew is flushed before any write to
// its indexed file.  0, or -8 when the flush fails: the write is not done,
// and inside a write access the block enters its error state, since what
// the failed flush held may never reach the disk.
int sync_backup_image(ControlBlock* cb);
inline int before_file_write(ControlBlock* cb) {
  if (cb->imgcb && cb->imgcount != cb->imgsynced) {
    const int rc = sync_backup_image(cb);
    if (rc) return rc;
  }
  return marker_policy(cb) && cb->markerok && !cb->wlocked ? marker_step(cb) : 0;
}

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_MARKER_H
