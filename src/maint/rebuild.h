// rebuild.h - rebuilding index and data files, and giving an index a tree
// of its own or taking that tree apart.
//
// cbuild and z_bbuild read every node of an old file in file order and
// insert the entries of its leaves afresh into a new file
// (leaf_reinsert.h), so the old branch nodes, sibling links and free list
// play no part.  z_bbuild also carries over the transaction log the old
// header names (log_carry.cc).  dbuild copies the records of a data file
// into another one, rebuilding their key entries from a field list.
// addroot and droproot work inside write access on the file they change.
//
// Each function gives the result of the exported call of its name; the
// blocks given are known to be open.
#ifndef TARVEX_MAINT_REBUILD_H
#define TARVEX_MAINT_REBUILD_H

#include "tarvex.h"

namespace tvx {

int build_file(const char* oldname, const char* newname, const void* defs);
int build_into(const char* oldname, ControlBlock* newcb, int order, TvxBuildFn callback);
int build_records(ControlBlock* old, ControlBlock* newcb, void* buffer, int size, const void* fields,
                  TvxFieldListFn callback);
int add_root(ControlBlock* cb, int ndx, int tree);
int drop_root(ControlBlock* cb, int ndx);

}  // namespace tvx

#endif  // TARVEX_MAINT_REBUILD_H
