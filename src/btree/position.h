// position.h - the per-index position records of an open file.
//
// Each index 1..51 of an open file may have a position record, allocated
// on first use and hung from the block's `cursors` table; closing the file
// frees them all.  The record remembers the index's current entry by its
// place (leaf node, entry number) and by its contents (key, record value,
// fragment byte); `stale` makes the next step re-find it by contents.
#ifndef TARVEX_BTREE_POSITION_H
#define TARVEX_BTREE_POSITION_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

constexpr uint32_t kPositionKeySize = 244;

#pragma pack(push, 1)
struct PositionRecord {
  uint8_t curkey[kPositionKeySize];  // file byte order; empty when too long
  uint32_t rcval;                    // host order
  uint8_t dbyte;                     // fragment byte
  int32_t slot;                      // entry number in the leaf; -1 before the first
  int32_t ndenum;                    // leaf node, -1 none
  int32_t posndx;                    // index of the entry at the position, -1 never positioned
  uint8_t deleted;                   // current entry was deleted
  uint8_t stale;                     // re-find by contents at the next step
  uint8_t reserved[4];
};
#pragma pack(pop)
static_assert(sizeof(PositionRecord) == 267);

// Marks every allocated position of the file stale (another opener may
// have changed the file).
void mark_positions_stale(ControlBlock* cb);
// Frees every position record and clears the pointers.
void free_positions(ControlBlock* cb);
// Clears the pointers without freeing (open: the block's old contents are
// not the library's) and sets every `ndxflag` to 'U'.
void clear_positions(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_BTREE_POSITION_H
