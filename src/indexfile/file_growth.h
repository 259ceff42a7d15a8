// file_growth.h - growing the file ahead of need.
//
// The nodes from `nodenext` to `nodesize` - 1 exist on disk, zero-filled,
// but were never used: the reserve that lets a split run without growing
// the file half-way.  Before an insert that may split, the reserve is
// filled up to height + 1 nodes (a split on every level and a new root).
#ifndef TARVEX_INDEXFILE_FILE_GROWTH_H
#define TARVEX_INDEXFILE_FILE_GROWTH_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Fills the reserve to height + 1 nodes of the current tree (and writes
// the same zero nodes to an attached mirror file).  Sets `extended` when
// the file grew; an exclusive file of write policy 1..3 is then flushed
// and its header written.  The result is also stored in `oserr`.
int reserve_nodes(ControlBlock* cb);
// The same for one data record that adds keys to `keyed_fields` indexes
// beside its own entry: (height + 1) * (keyed_fields + 1) nodes.
int reserve_nodes_for_keys(ControlBlock* cb, uint32_t keyed_fields);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_FILE_GROWTH_H
