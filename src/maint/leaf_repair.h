// leaf_repair.h - the salvage of an index file's leaf levels (z_ccheck's
// work): entries out of order and broken fragment chains are taken out of
// the leaves, after they were stored in a rejects file when there is one.
//
// The file is opened exclusively for reading and writing with the key
// types stored in it (compound indexes take their segment tables from the
// caller's definition list).  Each tree is walked afresh: down child0 from
// its root to the leftmost leaf (every node of the tree's height read and
// of the level its place gives, else the tree is left as it is), then
// along the leaf level by rightsib, each leaf met once.  A leaf is parsed
// only after it passed the node test; one that fails is left unchanged.
// Along the level each entry must follow the last accepted one
// (entry_order.h), and the tree's last entry must end its chain; an entry
// that does not is taken out alone when the chain before it is complete,
// else together with every fragment of the open chain before it (which
// may lie in earlier leaves).  The rejects file is written through before
// each leaf of the file is written.
#ifndef TARVEX_MAINT_LEAF_REPAIR_H
#define TARVEX_MAINT_LEAF_REPAIR_H

#include "tarvex.h"

namespace tvx {

// 0 nothing found; -13 damage found (entries taken out, or nodes this
// repair cannot mend left as they are); -40 nothing else found but the
// write-in-progress marker is set (it is left set); -37 a compound index
// without a segment table and a rejects file to make; the open's, the
// rejects file's create and any write's failure.  Nothing changes when the
// rejects file cannot be made.
int repair_leaves(const char* name, const char* rejects, const void* defs, TvxProgressFn callback);

}  // namespace tvx

#endif  // TARVEX_MAINT_LEAF_REPAIR_H
