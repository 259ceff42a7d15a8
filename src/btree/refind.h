// refind.h - re-establishing a position from its contents.
//
// A position is re-found by its key, record value and fragment byte
// instead of its leaf and slot when another process may have changed the
// file (`stale`, shared files only: an exclusive file never re-finds for
// that reason) or when a rebalancing delete freed its leaf (`orphan`, in
// every mode).  Where the position stands relative to its index decides
// what is sought: on an entry (or a deleted one), the entry itself; past
// the index's last entry, the place behind it; before the first entry,
// nothing (the next step finds the first).
#ifndef TARVEX_BTREE_REFIND_H
#define TARVEX_BTREE_REFIND_H

#include "btree/btree.h"
#include "btree/position.h"
#include "format/control_block.h"
#include "tarvex.h"

namespace tvx {

inline bool needs_refind(const ControlBlock* cb, const PositionRecord* p) {
  return p->orphan || (p->stale && !opened_exclusively(cb));
}
// The position's contents become the call's sought entry: its key copied
// into `key` (256 bytes, file order) and made the call's key, its record
// value the call's `rcval`.
void seek_position_contents(ControlBlock* cb, TreeCall& c, const PositionRecord* p, uint8_t* key);
// Places index ndx's position just behind its last entry.  0 or -30.
int locate_past_index(ControlBlock* cb, int ndx);
// The whole of a next-step from a position that must be re-found: the
// entry after the remembered one, with its data gathered into buf.
int refind_next(ControlBlock* cb, TreeCall& c, int ndx, void* buf, int size);
// Re-finds the position so that a previous-step from it gives the entry
// before the remembered one.  0 or -30.
int refind_for_prev(ControlBlock* cb, int ndx);

// The entry a step leaves from where the leaf cannot vouch for the order:
// a position re-found by a search that takes the leaf's order on trust,
// or a deleted entry, whose neighbours were never compared with it.  A
// step from it must deliver an entry beyond it, or the leaf is damaged.
struct StepMark {
  bool set = false;
  uint8_t key[kPositionKeySize];  // file order
  uint32_t rcval;
  uint8_t dbyte;
};
// The position's contents as the mark, when it stands on an entry of
// index ndx (a deleted one included); else the mark stays unset.
void mark_position(const PositionRecord* p, int ndx, StepMark* mark);
// Whether leaf entry e lies beyond the mark: not before it stepping
// forwards, not after it stepping back (true when the mark is unset).
bool beyond_mark(ControlBlock* cb, int ndx, const StepMark& mark, const uint8_t* e, bool forward);

}  // namespace tvx

#endif  // TARVEX_BTREE_REFIND_H
