// position.h - the per-index position records of an open file.
//
// Each index 1..51 of an open file may have a position record, allocated
// on first use and hung from the block's `cursors` table; closing the file
// frees them all.  The record remembers the index's current entry by its
// place (leaf node, entry number) and by its contents (key, record value,
// fragment byte); `stale` makes the next step re-find it by contents.
//
// `posndx` says where the position stands relative to its index: equal to
// it on one of its entries, greater past its last entry, smaller before its
// first, -1 never positioned.  With `deleted` set the current entry is gone
// and `slot` designates the entry before it (-1: before the leaf's first).
//
// `orphan` is set when a rebalancing delete freed the leaf the position
// lay in: the next step re-finds the entry by contents in every open mode
// (`stale` is only acted on in shared files, where another process may
// have changed the tree).
#ifndef TARVEX_BTREE_POSITION_H
#define TARVEX_BTREE_POSITION_H

#include <cstdint>

#include "btree/btree.h"
#include "format/indexes.h"
#include "tarvex.h"

namespace tvx {

constexpr uint32_t kPositionKeySize = 244;
constexpr int kPositionCount = kMaxIndex + 1;  // indexes 1..51 (51: past index 50)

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
  uint8_t orphan;                    // its leaf was freed: re-find in every mode
  uint8_t reserved[3];
  HeldLockNote lock;                 // the record lock held ('L' in `ndxflag`)
};
#pragma pack(pop)
static_assert(sizeof(PositionRecord) == 267 + sizeof(HeldLockNote));

// Marks every allocated position of the file stale (another opener may
// have changed the file).
void mark_positions_stale(ControlBlock* cb);

// The record if allocated, else null (no allocation).
inline PositionRecord* existing_position(ControlBlock* cb, int ndx) {
  return ndx >= 1 && ndx <= kPositionCount ? static_cast<PositionRecord*>(cb->cursors[ndx]) : nullptr;
}
// position_of for an index whose record is not allocated yet.
PositionRecord* new_position(ControlBlock* cb, int ndx);
// The record of index `ndx` (1..51), allocated with its initial values on
// first use.  When it cannot be allocated, `brkerr` receives -34 and a
// record with the initial values is given whose changes are forgotten at
// the next lookup, so callers never see a null record.
inline PositionRecord* position_of(ControlBlock* cb, int ndx) {
  if (PositionRecord* p = existing_position(cb, ndx)) return p;
  return new_position(cb, ndx);
}

// Stores a leaf node number; one beyond the file's node count reads as none.
void set_position_node(const ControlBlock* cb, PositionRecord* p, int32_t node);
// Contents from a leaf entry (its key by its index's key type, record value
// in host order, fragment byte); null gives the empty key, 0 and 0.
void set_position_contents(const ControlBlock* cb, PositionRecord* p, const uint8_t* entry);
// The same for a non-null entry whose stored key length is known.
void set_position_entry(const ControlBlock* cb, PositionRecord* p, const uint8_t* entry, int keylen);
// The current entry is cleared: the call's `datalen` and `rcval` 0 and its
// `keyorder` the file's order, `retlen` 0, `curentry` zeroed, `status` -1,
// and the position's contents emptied (its place stays).
void clear_current(ControlBlock* cb, TreeCall& c, PositionRecord* p);

// Keeps the positions of indexes `ndx`..51 that lie in `leaf` on their
// entries after an entry was inserted at `slot` by index `ndx` (the
// inserting index's own position is set by the caller).
void shift_positions_after_insert(ControlBlock* cb, int ndx, int32_t leaf, int slot);
// The same after the entry at `slot` was removed by index `ndx`, which is
// marked deleted.
void shift_positions_after_remove(ControlBlock* cb, int ndx, int32_t leaf, int slot);
// Positions on the entries from `kept` on moved from `leaf` to `right`.
void move_positions_after_split(ControlBlock* cb, int32_t leaf, int kept, int32_t right);
// Positions that lay in the freed `leaf` re-find their entries.
void orphan_positions(ControlBlock* cb, int32_t leaf);

}  // namespace tvx

#endif  // TARVEX_BTREE_POSITION_H
