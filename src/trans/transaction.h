// transaction.h - beginning, testing and ending transactions, and the
// entries a caller logs (transbeg, transtst, transend, translog).
//
// A transaction lives in its file: `transbeg` makes a log (or reuses the
// empty one a mode-2 end left) named by the header's `loghead`, owned by
// the opener's slot.  While it runs, every outermost write access leaves a
// start and an end mark, leaf changes are logged in modes 1 and 3, and in
// modes 1 and 2 the written nodes are logged and copied into the mirror
// file at the end of each write access.  `transend` frees the log (1),
// empties it for the next transbeg, keeping its first node (2), or keeps
// it on the chain of kept logs headed by `logkept` (3); kept logs stay in
// the file for good.
//
// Each call runs in a write access of its own on a block known to be open.
#ifndef TARVEX_TRANS_TRANSACTION_H
#define TARVEX_TRANS_TRANSACTION_H

#include "tarvex.h"
#include "trans/log_left.h"

namespace tvx {

int begin_transaction(ControlBlock* cb, int mode, ControlBlock* mirror);
int end_transaction(ControlBlock* cb, int mode);
int log_caller_entry(ControlBlock* cb, int type, const void* payload);

}  // namespace tvx

#endif  // TARVEX_TRANS_TRANSACTION_H
