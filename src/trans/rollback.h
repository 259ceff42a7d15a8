// rollback.h - undoing a transaction's log (transroll).
//
// The log is checked whole first (its chain and every entry an undo would
// use): damage is -30 before anything changes.  Then, as the log keeps no
// table in memory, a forward pass notes each log node as a bookkeeping
// key "TRANSNDE" of index 46 (record value k = 1, 2, ..., data the node
// number) and a backward pass finds them again and undoes the entries from
// the newest to the oldest: an added leaf entry is taken out, a removed one
// put back.  Entries after the log's last end mark (type 3 or 5) belong to
// a write access that never completed and are skipped, except when the
// roll-back runs inside an open write access of the transaction's own
// block, whose trailing entries are undone too.  Bookkeeping keys are never
// logged; keys a failed roll-back left are removed before the next one.
//
// Without a new mode the log is detached (`loghead` -1) only after the undo
// was written back, so a roll-back that its callback stopped or that failed
// can be run again to completion.  With a new mode the log is detached and
// the new transaction begun before the undo: the undo's own changes belong
// to the new transaction, and rolling that back returns to the state before
// the first roll-back.
#ifndef TARVEX_TRANS_ROLLBACK_H
#define TARVEX_TRANS_ROLLBACK_H

#include "tarvex.h"

namespace tvx {

// transroll on an open block: 0 or a failure (tarvex.h); when the new
// transaction could not begin, the roll-back is done and transbeg's error
// is the result.
int roll_back(ControlBlock* cb, TvxRollFn callback, int newmode, ControlBlock* newmirror);

}  // namespace tvx

#endif  // TARVEX_TRANS_ROLLBACK_H
