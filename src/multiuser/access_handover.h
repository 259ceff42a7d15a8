// access_handover.h - fair hand-over of the gate between openers.
//
// Byte-range lock waits are not first-come first-served: the kernel wakes
// every waiter of a released lock and the one that runs first wins, and a
// Win32 LockFile loop with Sleep(0) is no better.  A writer that ends a
// bracket and opens the next one at once is still running when the
// waiters wake, so it takes the gate again before they do, bracket after
// bracket, and readers waiting at the gate starve.  So:
//
//  * Announce.  An opener entering access that finds a lock it needs
//    taken (the gate, or its read byte) locks its wait byte (820 + slot,
//    format/lock_bytes.h) before it waits, and unlocks it once it holds
//    what it waited for: a reader once it holds its read byte (the writer
//    could take the gate and the write range between the reader's pass of
//    the gate and its read byte), a writer once it holds the gate.
//  * Yield.  An opener that has just released the gate at the end of an
//    outermost write bracket notes the wait bytes locked at that moment
//    and waits until it has seen each of them unlocked (every opener that
//    was waiting got in), for at most kHandOverLimit, before it goes on
//    and may take the gate again.  It polls by yielding at first, then by
//    short sleeps that grow, so that a waiter the scheduler has not run
//    yet does not share its processor with a spinning writer.  Openers
//    that announce later are not waited for: readers that pass the gate
//    at the same instant collide and announce briefly all the time, and
//    waiting for the whole range to be clear would hold the writer up to
//    the limit at every bracket.
//
// Why this cannot deadlock or livelock: only the opener that just released
// the gate yields, it holds no lock a waiter needs while it yields (the
// gate and the write range are released; a read byte it keeps for an
// enclosing read bracket blocks only a writer, which holds the gate and so
// is no longer announced), and its wait is bounded in time, so a waiter
// that cannot go on (behind another writer, or stopped) costs at most that
// time.  Two writers take turns: each one's wait ends when the other has
// the gate.  Nothing changes what the locks guarantee: the announcement
// and the yield only order who tries first.
//
// Openers that do not announce (earlier versions) work with these as
// before; they neither yield nor get yielded to.  An opener without a slot
// (during open) or of an exclusive file does not announce, and a wait byte
// that cannot be locked at once (a Win32 lock test of the yielder holds
// the whole range for an instant) is tried a few times, then the opener
// waits unannounced.
#ifndef TARVEX_MULTIUSER_ACCESS_HANDOVER_H
#define TARVEX_MULTIUSER_ACCESS_HANDOVER_H

#include <chrono>
#include <cstdint>

#include "tarvex.h"

namespace tvx {

// The longest a yielding opener waits for announced waiters to get in.
constexpr std::chrono::milliseconds kHandOverLimit{10};

// One entry into access: the lock waits it announces, withdrawn at the
// latest when it goes.
class AnnouncedWait {
 public:
  explicit AnnouncedWait(ControlBlock* cb) : cb_(cb) {}
  ~AnnouncedWait() { withdraw(); }
  AnnouncedWait(const AnnouncedWait&) = delete;
  AnnouncedWait& operator=(const AnnouncedWait&) = delete;

  // Takes [off, off+len) at once, or announces this opener and waits for
  // it (fa_lock_wait).  False when the lock cannot be taken.
  bool lock(uint32_t off, uint32_t len);
  // Unlocks the wait byte if this entry locked it.
  void withdraw();

 private:
  void announce();

  ControlBlock* cb_;
  bool announced_ = false;
};

// Run after the gate was released at the end of an outermost write
// bracket: waits (yielding the processor, then sleeping) until every
// opener announced at the start has been seen unannounced, at most
// kHandOverLimit.
void hand_over_gate(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_ACCESS_HANDOVER_H
