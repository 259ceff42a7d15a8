// file_growth.h - growing the file ahead of need.
//
// The nodes from `nodenext` to `nodesize` - 1 exist on disk, zero-filled,
// but were never used: the reserve that lets a split run without growing
// the file half-way.  Before an insert that may split, the reserve is
// filled up to height + 1 nodes (a split on every level and a new root).
#ifndef TARVEX_INDEXFILE_FILE_GROWTH_H
#define TARVEX_INDEXFILE_FILE_GROWTH_H

#include "tarvex.h"

namespace tvx {

// Fills the reserve to height + 1 nodes of the current tree (and writes
// the same zero nodes to an attached mirror file).  Sets `extended` when
// the file grew; an exclusive file of write policy 1..3 is then flushed
// and its header written.  The result is also stored in `oserr`.
int reserve_nodes(ControlBlock* cb);
// The same for one data record that adds keys to several indexes: each
// field of the list (ended by type 'E') that names an index counts.
int reserve_nodes_for_keys(ControlBlock* cb, const TvxField* fields);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_FILE_GROWTH_H
