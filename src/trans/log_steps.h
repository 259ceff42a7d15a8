// log_steps.h - the log's own steps of every outermost write access, and
// the switch that keeps a roll-back's bookkeeping out of the log.
#ifndef TARVEX_TRANS_LOG_STEPS_H
#define TARVEX_TRANS_LOG_STEPS_H

#include "tarvex.h"

namespace tvx {

// Opening: notes where the access begins (`brknode`, `brkpos`); its start
// mark (type 4) goes in before its first entry.  Closing, after the write-back: the end mark
// (type 5, written and flushed at once) when the access logged anything,
// then in modes 1 and 2 the mirror copy.  Each gives 0 or a failure.
int log_bracket_begin(ControlBlock* cb);
int log_bracket_end(ControlBlock* cb, int rc);

// While on, changes of index 46 are not logged.
void set_rollback_bookkeeping(bool on);

}  // namespace tvx

#endif  // TARVEX_TRANS_LOG_STEPS_H
