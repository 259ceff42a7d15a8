// log_append.h - appending entries to the log of a block's transaction,
// and the test for a log left in the file.
//
// The transaction of a block (its fields in tarvex.h):
//   tmode     0 none, 1 entries and written nodes logged (mirror), 2
//             written nodes only (mirror), 3 entries only
//   logfirst  first node of the transaction's log (-1 none)
//   logcur    node being filled; entries are appended while it is 1 or more
//   logpos    byte offset in that node where the next entry goes
//   brknode   logcur and logpos where the current outermost write access
//   brkpos      began logging (the mirror copy starts there); until the
//             access logs its first entry, brkpos carries kMarkPending and
//             the start mark waits, so an access that changes nothing
//             leaves nothing in the log
//   tstamp    update counter when the transaction began
//   tseq      sequence number of the next entry
//   mirror    block of the mirror file (modes 1 and 2)
// Every append runs inside a write access the caller holds.
#ifndef TARVEX_TRANS_LOG_APPEND_H
#define TARVEX_TRANS_LOG_APPEND_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

constexpr uint32_t kMarkPending = 0x80000000u;
inline uint32_t break_position(const ControlBlock* cb) { return cb->brkpos & ~kMarkPending; }

// Appends an entry of `type` with `payload` (length byte L, then L bytes;
// null = empty) at `logcur`, chaining a new node when it does not fit.
// An end mark (type 5) is written with its node at once and flushed.  The
// first entry of a write access is preceded by its start mark (type 4).
// 0 (also when no node is being filled), or a failure.
int append_log_entry(ControlBlock* cb, int type, const uint8_t* payload);

// transtst inside a write access: 0 no log, -113 an empty log, -112 a log
// with entries this opener may roll back, -111 the log of another opener
// still present, -30 a first node that is not one.
int test_log(ControlBlock* cb);

// Clears the block's transaction fields.
void clear_transaction(ControlBlock* cb);
// The block runs a transaction on the file's current log.
inline bool own_transaction(const ControlBlock* cb) {
  return cb->tmode != 0 && static_cast<int32_t>(cb->logfirst) == cb->loghead && cb->loghead >= 0;
}

}  // namespace tvx

#endif  // TARVEX_TRANS_LOG_APPEND_H
