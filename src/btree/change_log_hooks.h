// change_log_hooks.h - the transaction-log steps of leaf changes.
//
// While a transaction runs, every leaf entry that an insert adds or a
// delete takes out is logged before the leaf changes, so that a roll-back
// can undo it.  The transaction log does not exist yet, so no transaction
// can be running: these steps log nothing and succeed.  The transaction
// layer replaces their bodies.
#ifndef TARVEX_BTREE_CHANGE_LOG_HOOKS_H
#define TARVEX_BTREE_CHANGE_LOG_HOOKS_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Entry `e` is about to be inserted into / removed from a leaf: 0 or the
// log's failure.
inline int log_entry_insert(ControlBlock*, const uint8_t*) { return 0; }
inline int log_entry_remove(ControlBlock*, const uint8_t*) { return 0; }

}  // namespace tvx

#endif  // TARVEX_BTREE_CHANGE_LOG_HOOKS_H
