// node_io.h - whole nodes between the file and a buffer.
//
// Node n lies at byte 1024 + 2048 n.  The buffers hold the node exactly as
// on disk (file byte order); the node cache sits between these calls and
// the tree code and converts node headers.
#ifndef TARVEX_INDEXFILE_NODE_IO_H
#define TARVEX_INDEXFILE_NODE_IO_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Node n <-> a 2048-byte buffer.  -43 for negative numbers; the result is
// also left in g_last_io.  The write runs the marker step first.
int read_node_raw(ControlBlock* cb, uint32_t n, uint8_t* buf);
int write_node_raw(ControlBlock* cb, uint32_t n, const uint8_t* buf);
// Nodes first .. first + count - 1 from count * 2048 bytes of `buf` with
// one write (the whole run fails or succeeds as one); otherwise as
// write_node_raw.
int write_nodes_raw(ControlBlock* cb, uint32_t first, uint32_t count, const uint8_t* buf);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_NODE_IO_H
