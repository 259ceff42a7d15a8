// step.h - moving a position one entry along the leaf level.
//
// Steps work on the leaf in the search image and follow sibling links,
// never the parents.  A sibling walk visits at most as many nodes as the
// file has and accepts only leaves; anything else is damage (-30).
//
// After a step the position designates the entry reached (`posndx` = its
// index number) and the entry is loaded (locate.h; `status` 0), or there is
// none: `posndx` moves one past (next) or before (previous) and the current
// entry is cleared (`status` -1).
#ifndef TARVEX_BTREE_STEP_H
#define TARVEX_BTREE_STEP_H

#include "btree/btree.h"
#include "btree/position.h"
#include "tarvex.h"

namespace tvx {

// From the leaf in the search image (p->ndenum) to the first entry of the
// next leaf to the right that has entries: 1 found (p->slot 0, the search
// image holds it), 0 none, or a failure.  Without a right sibling nothing
// changes; otherwise `lastndx` becomes -1.
int enter_right_leaf(ControlBlock* cb, PositionRecord* p);
// The same to the left, ending on the leaf's last entry.
int enter_left_leaf(ControlBlock* cb, PositionRecord* p);
// Reads the position's leaf into the search image (-30 if it is no leaf).
int read_position_leaf(ControlBlock* cb, const PositionRecord* p);

// Where a step landed: the entry in the search image and its stored key
// length (null and -1 when it landed on none).
struct Landing {
  const uint8_t* entry = nullptr;
  int keylen = -1;
};
// One entry forwards / backwards (fragments count singly).  0, -1 (none)
// or a failure; the result is also in `status`.  *at, when given, tells
// where the step landed.
int step_next(ControlBlock* cb, TreeCall& c, PositionRecord* p, Landing* at = nullptr);
int step_prev(ControlBlock* cb, TreeCall& c, PositionRecord* p);
// Loads the entry at the position again: 0, -1 when there is none (deleted
// or no entry at the slot), or a failure.
int reload_current(ControlBlock* cb, TreeCall& c, PositionRecord* p);

}  // namespace tvx

#endif  // TARVEX_BTREE_STEP_H
