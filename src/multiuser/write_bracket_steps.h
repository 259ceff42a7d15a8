// write_bracket_steps.h - the steps of the layers above that run when an
// outermost write access begins and ends.
//
// The bracket code runs them in the order of the list:
//   begin  once the update counter was raised and, below write policy 4,
//          the write range taken; a failure closes the bracket again
//          (write range and gate released) and is strtwrit's result.
//   end    after the header and the changed nodes were written back and
//          flushed, before an extended file is flushed and the marker
//          cleared; it receives endwrit's result so far and gives the new
//          one.
// Every step concerns a file with a backup image attached or a
// transaction running (write_bracket_steps_due); the bracket code skips
// the list for the others, and a step returns at once for a bracket it
// does not concern.  The list is the transaction layer's
// (src/trans/write_bracket_steps.cc): the start of an attached backup
// image today, the log's start and end marks and the mirror copy with the
// transaction log.
#ifndef TARVEX_MULTIUSER_WRITE_BRACKET_STEPS_H
#define TARVEX_MULTIUSER_WRITE_BRACKET_STEPS_H

#include "tarvex.h"

namespace tvx {

struct WriteBracketStep {
  int (*begin)(ControlBlock* cb);          // null: nothing at the start
  int (*end)(ControlBlock* cb, int rc);    // null: nothing at the end
};

extern const WriteBracketStep kWriteBracketSteps[];
extern const int kWriteBracketStepCount;

inline bool write_bracket_steps_due(const ControlBlock* cb) { return cb->imgcb != nullptr || cb->tmode != 0; }

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_WRITE_BRACKET_STEPS_H
