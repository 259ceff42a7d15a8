// mirror.h - keeping a mirror file node for node in step with the file of
// a transaction in modes 1 and 2.
//
// At the end of every outermost write access the nodes the access wrote
// (the type-6 entries from the access's start mark on), the log nodes from
// `brknode` on and the header are copied into the mirror, inside a write
// access on the mirror (write policy 4).  The mirror starts as a copy of
// the file; changes other openers make are not copied.
#ifndef TARVEX_TRANS_MIRROR_H
#define TARVEX_TRANS_MIRROR_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// The mirror's write access runs under write policy 4, so a copy cut
// short leaves the mirror marked as in the middle of a write; outside it
// the mirror keeps its own policy (the reserve nodes written to it between
// copies take no marker).
int begin_mirror_access(ControlBlock* mirror, int32_t* policy);
int end_mirror_access(ControlBlock* mirror, int32_t policy);
// The copy at the end of a write access: 0 or the first failure.
int copy_to_mirror(ControlBlock* cb);
// Node n (header in host order) / the file's header into the mirror, whose
// write access the caller holds.
int mirror_node(ControlBlock* mirror, int32_t n, const uint8_t* node);
int mirror_header(ControlBlock* cb, ControlBlock* mirror);

}  // namespace tvx

#endif  // TARVEX_TRANS_MIRROR_H
