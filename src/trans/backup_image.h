// backup_image.h - the backup image attached to a file (`imgcb`, the open
// block of the image file): attaching, starting, restoring.
//
// Every outermost write access starts the image with the file's header as
// it stands, carrying the access's raised update counter; the node cache
// then writes each node's before-image record (format/before_image.h)
// into the image before the node's first change in the access.  The image
// is flushed before any write to the indexed file (indexfile/marker.h),
// so a crash never leaves a change on disk whose before-image is not.
// `imgsynced` is kImageNotSynced from the start of a write access until
// the image's first flush in it.
#ifndef TARVEX_TRANS_BACKUP_IMAGE_H
#define TARVEX_TRANS_BACKUP_IMAGE_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

constexpr uint32_t kImageNotSynced = 0xFFFFFFFFu;

// The write-access start step: with an image attached, writes the header
// into it and restarts its record count.  0, or the header write's failure.
int start_backup_image(ControlBlock* cb);

// imageback on two open blocks: 0, -3 without cache buffers, -2 onto the
// file itself or inside an open write bracket of cb, -33 a read-only image.
int attach_image(ControlBlock* cb, ControlBlock* img);
// imagerest on two open blocks (see tarvex.h): 0 or the first error.
int restore_image(ControlBlock* cb, ControlBlock* img);

}  // namespace tvx

#endif  // TARVEX_TRANS_BACKUP_IMAGE_H
