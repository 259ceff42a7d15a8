// leaf_order.h - the check that a leaf's entries stand in ascending order.
//
// The entries of a leaf sort as node_search.h orders them, and a step
// delivers the entry it lands on only when it sorts after (or, stepping
// back, before) the one it leaves: a leaf whose keys are out of order is
// damaged, and its entries would come out in a wrong order as success.
//
// Nodes the engine writes are in order by construction (an entry is put
// where the search places it, a split or merge moves runs of entries), so
// disorder can only come in with bytes read from the file.  Every leaf the
// cache reads from the file is checked there, once per read; a file in
// which one was found out of order is noted, and only the steps over the
// leaves of a noted file compare the two entries they pass.  The note is
// kept until the file's nodes are all dropped (close, or a change by
// another opener): the nodes the engine built from such a leaf may carry
// its disorder on.
#ifndef TARVEX_CACHE_LEAF_ORDER_H
#define TARVEX_CACHE_LEAF_ORDER_H

#include <cstdint>

#include "format/entry_table.h"
#include "tarvex.h"

namespace tvx {

// Leaf entries `before` and `after` (as stored, adjacent in one leaf)
// stand in order.  A key that does not equal itself (an infinite or
// not-a-number float, which its type's comparison puts before every key)
// has no place in the order to check and passes.  The block's `status`,
// `brkerr` and `ndx` stay as they were.
bool leaf_entries_in_order(ControlBlock* cb, const uint8_t* before, const uint8_t* after);

// The node bytes `node` (header in host order, table t) were just read
// from cb's file: a leaf with entries out of order notes the file.
void check_leaf_order(ControlBlock* cb, const uint8_t* node, const EntryTable& t);

// A leaf out of order was read from cb's file and its nodes may still be
// held: steps check every pair they pass.  g_disordered_files counts the
// noted files (and one for all files once the list overflowed).
extern int g_disordered_files;
bool file_noted_disordered(const ControlBlock* cb);
inline bool steps_check_order(const ControlBlock* cb) {
  return g_disordered_files != 0 && file_noted_disordered(cb);
}

// Every node of cb's file was dropped: its note goes.
void forget_leaf_order(const ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_CACHE_LEAF_ORDER_H
