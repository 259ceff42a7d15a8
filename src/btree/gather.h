// gather.h - the whole data of an entry, joined from its fragments.
//
// The fragments of one entry are consecutive leaf entries with the same
// index, key and record value and fragment numbers 0, 1, 2 ..., the last
// with bit 7 set; they may continue into the next leaves.  The gathering
// reads them in place without moving the position and stops at the first
// entry that does not continue the same data.
#ifndef TARVEX_BTREE_GATHER_H
#define TARVEX_BTREE_GATHER_H

#include "btree/btree.h"
#include "tarvex.h"

namespace tvx {

// Copies the data of index `ndx`'s current entry into buf (at most `size`
// bytes).  The call's `datalen` = bytes placed, `retlen` = the whole
// length; with no buffer, no room or no data both are 0.  0, -12 when the
// fragments are incomplete or out of sequence (what was found is
// delivered), or -30.
int gather_data(ControlBlock* cb, TreeCall& c, int ndx, void* buf, int size);
// The same right after a step landed index `ndx`'s position on `at`.
struct Landing;
int gather_landed(ControlBlock* cb, TreeCall& c, int ndx, const Landing& at, void* buf, int size);

}  // namespace tvx

#endif  // TARVEX_BTREE_GATHER_H
