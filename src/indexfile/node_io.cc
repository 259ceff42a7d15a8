#include "indexfile/node_io.h"

#include "format/file_header.h"
#include "indexfile/marker.h"
#include "storage/file_access.h"

namespace tvx {

int read_node_raw(ControlBlock* cb, uint32_t n, uint8_t* buf) {
  if (static_cast<int32_t>(n) < 0) return g_last_io = TVX_E_NEGNODE;
  int rc = fa_seek(cb, n, kNodeSize, kFirstNodeOffset);
  if (rc == 0) rc = fa_read(cb, buf, kNodeSize);
  g_last_io = rc;
  return rc;
}

int write_node_raw(ControlBlock* cb, uint32_t n, const uint8_t* buf) {
  if (static_cast<int32_t>(n) < 0) return g_last_io = TVX_E_NEGNODE;
  int rc = before_file_write(cb);
  if (rc == 0) rc = fa_seek(cb, n, kNodeSize, kFirstNodeOffset);
  if (rc == 0) rc = fa_write(cb, buf, kNodeSize);
  g_last_io = rc;
  return rc;
}

}  // namespace tvx
