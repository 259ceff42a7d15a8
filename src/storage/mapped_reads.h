// mapped_reads.h - reads of native files copied out of read-only views.
//
// A read of a native file (a node, the header) that lies inside the file's
// present length is copied out of a read-only view of the file instead of
// costing a system call: the view shows the system's file cache, the same
// bytes a read would return, writes through any handle and by any process
// included.  Writes never go through views.
//
// Views cover windows of a fixed size (window w is [w*W, w*W + W + reach),
// clipped to the file's length when mapped), so that a 32-bit process can
// read a big file without mapping it whole; the views of all files
// together stay under a cap, and a window that does not fit under it is
// read through the Env (views are given back when their file closes).
// A read that no view can serve goes to the Env as before: one beyond the
// file's end as mapped (the file grew: the window is mapped again once it
// has grown enough, else the read goes to the Env), one an Env that offers
// no views is asked for (the fault-injecting test Env), one that arrives
// while a different Env is installed than the one that made the views, and
// every read when the system refuses a view (the platform's Envs refuse
// views of files on other machines) or when the fault handler behind
// view_copy.h is not in place.  A copy that meets a page the system cannot
// read (view_copy fails) gives back every view of the handle, and the
// handle's reads go to the Env until it is closed.  Results, error codes
// and file bytes are those of a read through the Env.
//
// Invariants:
//  * A view never reaches past the file's length when it was mapped, and
//    the library never makes a file shorter (nothing truncates), so every
//    mapped byte stays backed by the file unless a program outside the
//    library cuts it short; such a page fails the copy (see above).
//  * Every view of a handle is given back before the handle is closed
//    (fa_close), and any left under a handle value a new open returns are
//    given back at that open.
//  * Mapped bytes of all files together <= the cap; every window holds at
//    most one view.
#ifndef TARVEX_STORAGE_MAPPED_READS_H
#define TARVEX_STORAGE_MAPPED_READS_H

#include <cstdint>

#include "storage/env.h"

namespace tvx {

// Copies [pos, pos+len) of the file behind `h` into `buf` from a view and
// returns true; false (nothing copied) when the read must go to the Env.
bool mapped_read(OsHandle h, uint32_t pos, void* buf, uint32_t len);

// Gives back every view of `h`.
void mapped_release(OsHandle h);

struct MappedLimits {
  uint32_t window;  // bytes per window; a multiple of 64 KiB
  uint32_t total;   // cap on the bytes mapped at once, all files together
};
// Gives back every view and sets new limits; returns the old ones.  Those
// in force from the start: 4 MiB windows, 256 MiB in all (a file of a
// million entries, 185 MiB, is mapped whole).  Tests set small ones to
// reach the edges cheaply.  A window that is not a nonzero multiple of
// 64 KiB is refused (the old limits stay).
MappedLimits set_mapped_limits(MappedLimits limits);

struct MappedStats {
  uint32_t views;   // views mapped now
  uint32_t bytes;   // bytes they cover
  uint64_t served;  // reads served from views since the process started
};
MappedStats mapped_stats();

}  // namespace tvx

#endif  // TARVEX_STORAGE_MAPPED_READS_H
