// log_left.h - the one question other layers ask the transaction log: is
// a log left in the file (the semaphore takeover asks it after it took
// over a dead opener's semaphore).
#ifndef TARVEX_TRANS_LOG_LEFT_H
#define TARVEX_TRANS_LOG_LEFT_H

#include "tarvex.h"

namespace tvx {

// transtst on an open block, in an access of its own (nested in the
// caller's, if any): 0 no log, -113 an empty log, -112 a log with entries
// this opener may roll back (its own, or one whose owner is gone), -111
// the log of another opener who still has the file open, -30 a damaged
// log, or an access or read failure.
int log_left(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_TRANS_LOG_LEFT_H
