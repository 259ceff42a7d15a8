// navigate.h - the finds that a change by key and a re-finding step run
// first (navigate.cc).
#ifndef TARVEX_BTREE_NAVIGATE_H
#define TARVEX_BTREE_NAVIGATE_H

#include "btree/btree.h"
#include "tarvex.h"

namespace tvx {

// tree_find as the changes that look for their entry first run it (delete
// by key in a shared file, add unless the key exists, save, change): as a
// read of its own inside the change's write access.  Such a read starts,
// in a shared file outside any read access, by clearing the error the
// bracket noted so far (`brkerr`), and ends, in an exclusive file, with
// the loaded entry's key in host order.
int find_before_change(ControlBlock* cb, TreeCall& c);

// tree_find for a step that re-finds its place by contents: the entry it
// lands on must sort at or after the sought one, or the leaf is damaged
// (-30) and nothing is delivered.
int find_for_step(ControlBlock* cb, TreeCall& c);

}  // namespace tvx

#endif  // TARVEX_BTREE_NAVIGATE_H
