// backup_image.h - the backup image attached to a file (`imgcb`, the open
// block of the image file).
//
// Every outermost write access starts the image with the file's header as
// it stands, carrying the access's raised update counter; the node cache
// then writes each node's before-image record (format/before_image.h)
// into the image before the node's first change in the access.
#ifndef TARVEX_TRANS_BACKUP_IMAGE_H
#define TARVEX_TRANS_BACKUP_IMAGE_H

#include "tarvex.h"

namespace tvx {

// The write-access start step: with an image attached, writes the header
// into it and restarts its record count.  0, or the header write's failure.
int start_backup_image(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_TRANS_BACKUP_IMAGE_H
