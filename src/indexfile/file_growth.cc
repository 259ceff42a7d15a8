#include "indexfile/file_growth.h"

#include <cstdint>

#include "format/control_block.h"
#include "format/file_header.h"
#include "indexfile/header.h"
#include "indexfile/node_io.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

// A never-used node as the file holds it.
const uint8_t kZeroNode[kNodeSize] = {};

int reserve(ControlBlock* cb, uint32_t need) {
  int rc = 0;
  bool grew = false;
  // Signed: a header built at create has nodenext 1 and nodesize 0.
  while (rc == 0 && static_cast<int64_t>(need) > static_cast<int64_t>(cb->nodesize) - cb->nodenext) {
    if (cb->nodesize >= kMaxNodes) {
      rc = TVX_E_WRITE;  // the next node would lie beyond a 32-bit position
      break;
    }
    rc = write_node_raw(cb, cb->nodesize, kZeroNode);
    if (rc == 0 && cb->mirror) rc = write_node_raw(cb->mirror, cb->nodesize, kZeroNode);
    if (rc == 0) {
      cb->nodesize++;
      cb->hdrdirty = 1;
      grew = true;
    }
  }
  if (grew) cb->extended = 1;
  if (rc == 0 && cb->extended && header_written_at_once(cb) && opened_exclusively(cb)) {
    rc = fa_flush(cb);
    if (rc == 0) rc = write_header(cb);
  }
  cb->oserr = static_cast<uint32_t>(rc);
  return rc;
}

}  // namespace

int reserve_nodes(ControlBlock* cb) { return reserve(cb, current_height(cb) + 1); }

int reserve_nodes_for_keys(ControlBlock* cb, uint32_t keyed_fields) {
  return reserve(cb, (current_height(cb) + 1) * (keyed_fields + 1));
}

}  // namespace tvx
