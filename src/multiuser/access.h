// access.h - read and write access brackets on an index file.
//
// Every call that reads a file runs inside read access (strtread..endread),
// every call that changes it inside write access (strtwrit..endwrit).
// Brackets nest; only the outermost touches locks, checks for changes by
// other openers and writes back.  An exclusive file ('E') takes no locks.
//
// Between processes: readers share (each its own read byte), a writer
// holds the gate and the whole write range, and the gate turns new readers
// and writers away while a writer waits for readers to leave.  An opener
// notices another's changes through the update counter at file offset 0:
// each outermost write bracket raises it and writes it with the header.
//
// Two openers that both hold read access and both want write access would
// wait on each other for ever if each kept its read byte (one holds the
// gate and waits for the other's read byte; the other waits for the gate).
// So an opener that holds its read byte and finds the gate taken gives the
// read byte up before it waits for the gate; the change check that follows
// taking the gate then notices whatever the other writer did.
//
// Lock waits are not first come, first served, so a writer that ends a
// bracket and opens the next at once would take the gate again before any
// waiting reader runs.  The gate is handed over instead
// (access_handover.h): an opener that has to wait to enter announces
// itself on its wait byte until it is in, and the writer that has just
// released the gate lets the openers announced at that moment in first,
// for a bounded time.  Only the releasing writer yields, holding nothing a
// waiter needs, so no one waits on it for ever; openers that do not
// announce (earlier versions) are served as before.
#ifndef TARVEX_MULTIUSER_ACCESS_H
#define TARVEX_MULTIUSER_ACCESS_H

#include "cache/node_cache.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "tarvex.h"

namespace tvx {

// Process-wide result of the last strtwrit or clrwrit.
extern int g_last_status;

// Brackets nest up to this depth (the depths are bytes); one more is
// refused with -102.
constexpr uint8_t kMaxBracketDepth = 255;

// strtread, endread, strtwrit, endwrit and clrwrit on a block known to be
// open: 0 or the failure the exported calls give.
int begin_read_access(ControlBlock* cb);
int end_read_access(ControlBlock* cb);
int begin_write_access(ControlBlock* cb);
int end_write_access(ControlBlock* cb);
int clear_marker(ControlBlock* cb);
// Ends write access after work that gave rc: the end's failure, when
// there is one, is the result (a change that did not reach the file must
// not pass for done).
inline int end_write_access_with(ControlBlock* cb, int rc) {
  const int e = end_write_access(cb);
  return e ? e : rc;
}

// begin_read_access and end_read_access with an exclusive file's case
// inline: it takes no locks and has nothing to check.
inline int begin_read(ControlBlock* cb) {
  if (!opened_exclusively(cb) || !g_cache_running || write_failed(cb)) return begin_read_access(cb);
  if (cb->readdepth == 0 && cb->writedepth == 0) cb->stopcode = 0;
  return 0;
}
// Brings the block's key (`keyptr` of `ndx` in `keyorder`) back to host
// order: what the end of an access does for the caller.
inline void restore_caller_key(ControlBlock* cb) {
  if (cb->keyorder != kHostOrder) convert_caller_key(cb, kHostOrder);
}
// An exclusive read bracket holds nothing; it gives the caller's key back
// and reports a failure the call noted (-34 from a position record), once.
inline int end_exclusive_read(ControlBlock* cb) {
  restore_caller_key(cb);
  if (cb->writedepth || cb->brkerr >= 0) return 0;
  const int rc = cb->brkerr;
  cb->brkerr = 0;
  return rc;
}
inline int end_read(ControlBlock* cb) {
  if (!opened_exclusively(cb)) return end_read_access(cb);
  return end_exclusive_read(cb);
}

// Compares the update counter on disk with this opener's copy; on a
// difference drops the file's cached nodes, rereads the header and tells
// the positions (set_positions_stale_notice).  0, -4 when the counter
// cannot be read, or the reread's failure.
int change_check(ControlBlock* cb);
// What the change check runs when another opener changed the file: the
// index positions mark themselves to be re-found (set by the position
// records when the library loads).
using StaleNotice = void (*)(ControlBlock* cb);
void set_positions_stale_notice(StaleNotice notice);
// Writes the header when dirty and every dirty node, then flushes.
int write_back(ControlBlock* cb);

// The internal bracket that open holds around its header checks.
int open_bracket_begin(ControlBlock* cb);
int open_bracket_end(ControlBlock* cb);

// Opener slots: the first free slot byte of 559..688, passing over the
// slots marked in `avoid` (130 flags) while another is free.  -109 when all
// 130 are taken.
int take_opener_slot(ControlBlock* cb, const bool* avoid = nullptr);
void release_opener_slot(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_ACCESS_H
