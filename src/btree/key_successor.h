// key_successor.h - a key that sorts just after a given one.
//
// Used when a position must be re-found "after" its entry and the record
// value cannot be raised any further.  The key (in a buffer of at least
// 256 bytes, host order) is changed in place:
//
//   type          successor
//   0, 1          the character 0x01 appended
//   2, 18..20     a 0 byte appended behind the content, length byte + 1
//   3, 5          + 1 unless that overflows a signed 32-bit number
//   4             + 1 unless that overflows a signed 16-bit number
//   10            + 1 in 16 bits
//   6, 7          + 1.0
//   8             the successor of its last segment, by that segment's type
//   16, 17        the 32-bit record field at key byte 11 + 1 (compared
//                 before the 16-bit fields, so the key always sorts after)
//   9, others     unchanged
// A counted key already 255 bytes long stays unchanged.
#ifndef TARVEX_BTREE_KEY_SUCCESSOR_H
#define TARVEX_BTREE_KEY_SUCCESSOR_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

void key_successor(const ControlBlock* cb, int ndx, uint8_t* key);

}  // namespace tvx

#endif  // TARVEX_BTREE_KEY_SUCCESSOR_H
