// leaf_log.h - the transaction-log steps of leaf changes.
//
// While a transaction runs, every leaf entry that an insert adds or a
// delete takes out is logged before the leaf changes, so that a roll-back
// can undo it.  The tree code runs these steps; the log belongs to the
// transaction layer (src/trans/log_steps.cc defines the calls).
#ifndef TARVEX_BTREE_LEAF_LOG_H
#define TARVEX_BTREE_LEAF_LOG_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Entry `e` (a leaf entry as stored) is about to be inserted into / removed
// from a leaf: 0 or the log's failure.
int log_leaf_insert(ControlBlock* cb, const uint8_t* e);
int log_leaf_remove(ControlBlock* cb, const uint8_t* e);

// The steps as the tree code runs them: nothing to log while no
// transaction runs (`tmode` 0).
inline int leaf_insert_logged(ControlBlock* cb, const uint8_t* e) { return cb->tmode ? log_leaf_insert(cb, e) : 0; }
inline int leaf_remove_logged(ControlBlock* cb, const uint8_t* e) { return cb->tmode ? log_leaf_remove(cb, e) : 0; }

}  // namespace tvx

#endif  // TARVEX_BTREE_LEAF_LOG_H
