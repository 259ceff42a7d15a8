#include "indexfile/node_io.h"

#include "format/control_block.h"
#include "format/file_header.h"
#include "indexfile/marker.h"
#include "storage/file_access.h"

namespace tvx {

int read_node_raw(ControlBlock* cb, uint32_t n, uint8_t* buf) {
  if (static_cast<int32_t>(n) < 0) return g_last_io = TVX_E_NEGNODE;
  return g_last_io = fa_read_at(cb, n, kNodeSize, kFirstNodeOffset, buf, kNodeSize);
}

int write_node_raw(ControlBlock* cb, uint32_t n, const uint8_t* buf) { return write_nodes_raw(cb, n, 1, buf); }

int write_nodes_raw(ControlBlock* cb, uint32_t first, uint32_t count, const uint8_t* buf) {
  if (static_cast<int32_t>(first) < 0 || static_cast<int32_t>(first + count - 1) < 0)
    return g_last_io = TVX_E_NEGNODE;
  // After a failed write the file keeps what it had: nothing of a change
  // that stopped half way may follow it to the disk.
  if (write_failed(cb)) return g_last_io = TVX_E_WRITE;
  int rc = before_file_write(cb);
  if (rc == 0) rc = fa_write_at(cb, first, kNodeSize, kFirstNodeOffset, buf, count * kNodeSize);
  if (rc) note_write_failure(cb);
  g_last_io = rc;
  return rc;
}

}  // namespace tvx
