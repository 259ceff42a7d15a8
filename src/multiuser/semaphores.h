// semaphores.h - semaphores shared by the openers of a file, kept as
// entries of the lock index (50).
//
// A lock entry is a leaf entry of index 50 (key type 2, counted bytes):
//
//   part    content
//   key     the semaphore name: length byte L (0..241), then L bytes
//   rcval   the semaphore value (u32)
//   data    2 bytes: the owner's opener slot, u16 in the file's byte order
//
// One entry per (name, value): the owner is whoever added it.  An owner
// is alive while its slot byte is locked (multiuser/slot_test.h); an entry
// whose owner is gone is taken over or cleared by the next opener that
// meets it, and an opener that reuses a slot clears that slot's entries at
// open.  An entry whose owner lies outside 0..129, or whose data is not
// exactly 2 bytes (a file written elsewhere), counts as a gone owner's.
// The caller-given owner of a new semaphore is kept as any u16.
//
// Each call runs in an access bracket of its own (nested inside the
// caller's, if any): write access, or read access for a test on a file
// opened read-only, which cannot clear what it finds and reports a gone
// owner's semaphore as free.  While a call works on index 50 `refind` is
// set, so the tree's steps keep every record lock as it is; the caller's
// key, when `keyptr` points into `curentry`, is given back unchanged.
//
// An exclusive file, and a host storage stream (opened with exclusive
// sharing), have no other opener: nothing is stored, set and clear give 0
// and a test -105.
#ifndef TARVEX_MULTIUSER_SEMAPHORES_H
#define TARVEX_MULTIUSER_SEMAPHORES_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// The longest semaphore name: its counted key (L + 1 bytes) must fit an
// index key (242 bytes).
constexpr int kMaxSemaphoreName = TVX_MAX_KEY_LENGTH - 1;

// Semaphores are stored for this block's file (shared, not a stream).
bool semaphores_kept(const ControlBlock* cb);

// msetsema: 0 set; -104 held by a live opener (this one included); -112 or
// -111 set after a takeover, a log being left; -2 no name or one longer
// than 241; -33 read-only; access and tree failures (a failed takeover is
// never 0).
int set_semaphore(ControlBlock* cb, const void* name, uint32_t value, int owner);
// mtstsema: -106 free; -105 held by `owner`; -104 held by another live
// opener; -112 or -111 after clearing a gone owner's, a log being left;
// -2; access and tree failures.
int test_semaphore(ControlBlock* cb, const void* name, uint32_t value, int owner);
// mclrsema: 0 cleared (or `refind` set); -104 held by another owner; the
// find's result (-1, 1, 2) when there is no such semaphore; -2; -33;
// access and tree failures.
int clear_semaphore(ControlBlock* cb, const void* name, uint32_t value, int owner);

// The clean-up of an open for reading and writing, inside the write access
// it holds: the entries that a former holder of this block's slot left
// are removed.  0, or the failure of a removal (an index 50 that cannot be
// read is left as it is: the file still opens, for check and rebuild).
// The walk leaves no position of index 50 behind.  Each removal changes
// one leaf (no rebalancing), so a kill in the middle leaves a sound tree.
int clear_slot_semaphores(ControlBlock* cb);
// Marks in `owned` the slots 0..129 that own entries of index 50 (a read
// of the file that fails ends the walk quietly).  Inside an access
// bracket; no position of index 50 is left behind.
void find_semaphore_owners(ControlBlock* cb, bool owned[]);

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_SEMAPHORES_H
