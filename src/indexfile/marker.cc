/*
 * Reads and writes the two marker bytes in file byte order, and flushes a grown backup image ahead
 * of writes to its indexed file.
 */
#include "indexfile/marker.h"

#include "format/byteorder.h"
#include "format/file_header.h"
#include "storage/file_access.h"

namespace tvx {

int read_marker(ControlBlock* cb) {
  uint8_t raw[2];
  if (fa_read_at(cb, kMarkerOffset, 0, 0, raw, 2) != 0) return TVX_E_HEADER;
  return marker_reads_set(load16(raw, file_order(cb))) ? TVX_E_MARKER : 0;
}

int write_marker(ControlBlock* cb, uint16_t value) {
  uint8_t raw[2];
  store16(raw, value, file_order(cb));
  // fa_write takes no offset, so this seek must directly precede it.
  if (fa_seek(cb, kMarkerOffset, 0, 0) != 0) return TVX_E_HEADER;
  return fa_write(cb, raw, 2);
}

int sync_backup_image(ControlBlock* cb) {
  if (fa_flush_checked(cb->imgcb) != 0) {
    note_image_failure(cb);
    return TVX_E_WRITE;
  }
  // Equal counts let before_file_write skip the flush, so a failed one leaves them unequal.
  cb->imgsynced = cb->imgcount;
  return 0;
}

}  // namespace tvx
