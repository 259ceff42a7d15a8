/*
 * Remembers, for one open file, where each index stands, so that steps can go on from a leaf and
 * slot without a new search. Lookups create the heap records on demand; the insert, remove, split
 * and orphan routines then walk the existing ones and correct or flag them as the tree changes. If
 * a record cannot be allocated, a static one is lent instead, and the two view functions refuse to
 * expose it.
 */
#include "btree/position.h"

#include <cstdlib>
#include <cstring>

#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/keys.h"
#include "format/node_format.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

// Shared by all control blocks and reset each time it is lent, so nothing stored in it lasts.
PositionRecord g_fallback;

// When another opener changed the file, the access brackets' change check
// marks the positions stale through this, from the start.
[[maybe_unused]] const bool g_stale_notice_set = (set_positions_stale_notice(mark_positions_stale), true);

// A new record starts stale and with posndx -1, below any index, so it counts as standing before
// the first entry.
void init_position(PositionRecord* p) {
  std::memset(p, 0, sizeof *p);
  p->ndenum = -1;
  p->posndx = -1;
  p->stale = 1;
}

bool valid_slot_index(int ndx) { return ndx >= 1 && ndx <= kPositionCount; }

}  // namespace

// Absent records need no mark, because init_position creates them stale.
void mark_positions_stale(ControlBlock* cb) {
  for (int k = 1; k <= kPositionCount; k++)
    if (auto* p = static_cast<PositionRecord*>(cb->cursors[k])) p->stale = 1;
}

void tree_free_positions(ControlBlock* cb) {
  for (int k = 0; k < 52; k++) {
    std::free(cb->cursors[k]);
    cb->cursors[k] = nullptr;
  }
}

bool tree_has_position(const ControlBlock* cb, int ndx) { return valid_slot_index(ndx) && cb->cursors[ndx]; }

void tree_free_position(ControlBlock* cb, int ndx) {
  if (!valid_slot_index(ndx)) return;
  std::free(cb->cursors[ndx]);
  cb->cursors[ndx] = nullptr;
}

// Drops the pointers without freeing them, so records still owned by the block must go through
// tree_free_positions first.
void tree_clear_positions(ControlBlock* cb) {
  for (int k = 0; k < 52; k++) cb->cursors[k] = nullptr;
  for (int k = 1; k <= kPositionCount; k++) cb->ndxflag[k] = kIndexUnlocked;
}

PositionRecord* new_position(ControlBlock* cb, int ndx) {
  PositionRecord* p = valid_slot_index(ndx) ? static_cast<PositionRecord*>(std::malloc(sizeof(PositionRecord))) : nullptr;
  if (!p) {
    cb->brkerr = TVX_E_NOMEM;
    init_position(&g_fallback);
    return &g_fallback;
  }
  init_position(p);
  cb->cursors[ndx] = p;
  return p;
}

void set_position_node(const ControlBlock* cb, PositionRecord* p, int32_t node) {
  p->ndenum = node > static_cast<int32_t>(cb->nodesize) ? -1 : node;
}

void set_position_contents(const ControlBlock* cb, PositionRecord* p, const uint8_t* entry) {
  std::memset(p->curkey, 0, 8);
  p->rcval = 0;
  p->dbyte = 0;
  if (!entry || entry[0] == 0) return;
  set_position_entry(cb, p, entry, stored_key_length(cb, entry, false));
}

void set_position_entry(const ControlBlock* cb, PositionRecord* p, const uint8_t* entry, int n) {
  std::memset(p->curkey, 0, 8);
  // Keys of 1 to 244 bytes are copied. A longer one leaves curkey zeroed, while rcval and dbyte
  // are still stored.
  if (n > 0 && n < static_cast<int>(kPositionKeySize + 1)) std::memcpy(p->curkey, entry + kEntryKeyOffset, n);
  p->rcval = load32(entry + offsetof(EntryHeader, rcval), file_order(cb));
  p->dbyte = entry[offsetof(EntryHeader, dbyte)];
}

void clear_current(ControlBlock* cb, TreeCall& c, PositionRecord* p) {
  c.datalen = 0;
  cb->retlen = 0;
  c.rcval = 0;
  std::memset(cb->curentry, 0, sizeof cb->curentry);
  c.keyorder = file_order(cb);
  cb->status = TVX_E_FAIL;
  set_position_contents(cb, p, nullptr);
}

namespace {

// The first index at or after j (from 1) whose position record exists;
// kPositionCount + 1 when none does.  Most files use a few indexes, so
// empty pointers are skipped four at a time.
int next_position(const ControlBlock* cb, int j) {
  if (j < 1) j = 1;
  // Through the packed block: the caller's block may lie at any address,
  // so the pointers need not be aligned.
  auto bits = [cb](int k) { return reinterpret_cast<uintptr_t>(cb->cursors[k]); };
  while (j + 3 <= kPositionCount && (bits(j) | bits(j + 1) | bits(j + 2) | bits(j + 3)) == 0) j += 4;
  while (j <= kPositionCount && !cb->cursors[j]) j++;
  // From 1, the groups of four end at 45 to 48; 49 to 51 are tested singly, since a group from 49
  // would read index 52.
  return j;
}

// Calls fn with every existing position record of indexes from..51.
template <typename Fn>
void for_positions(ControlBlock* cb, int from, Fn fn) {
  for (int j = next_position(cb, from); j <= kPositionCount; j = next_position(cb, j + 1))
    fn(static_cast<PositionRecord*>(cb->cursors[j]));
}

}  // namespace

void shift_positions_after_insert(ControlBlock* cb, int ndx, int32_t leaf, int slot) {
  for_positions(cb, ndx + 1, [&](PositionRecord* p) {
    // After an insert at slot 3 by index 2, a record at slot 4 moves to 5. One at slot 3 moves to
    // 4 if its posndx is above 2, because its entry was pushed right; otherwise it stays.
    if (p->ndenum == leaf && (p->slot > slot || (p->slot == slot && p->posndx > ndx))) p->slot++;
  });
}

void shift_positions_after_remove(ControlBlock* cb, int ndx, int32_t leaf, int slot) {
  position_of(cb, ndx)->deleted = 1;
  for_positions(cb, ndx, [&](PositionRecord* p) {
    // Removing slot 3 takes the remover's own record from 3 to 2, the entry before the gap, as its
    // deleted flag requires; a record at 4 follows its entry to 3. Removing slot 0 gives -1.
    if (p->ndenum == leaf && p->slot >= slot && p->slot >= 0) p->slot--;
  });
}

void move_positions_after_split(ControlBlock* cb, int32_t leaf, int kept, int32_t right) {
  for_positions(cb, 1, [&](PositionRecord* p) {
    // With 5 entries kept, slot 7 becomes slot 2 of the right node and slot 4 stays where it is.
    if (p->ndenum == leaf && p->slot >= kept) {
      p->ndenum = right;
      p->slot -= kept;
    }
  });
}

void orphan_positions(ControlBlock* cb, int32_t leaf) {
  for_positions(cb, 1, [&](PositionRecord* p) {
    if (p->ndenum == leaf) p->orphan = 1;
  });
}

bool tree_position(ControlBlock* cb, int ndx, TreePositionView* view) {
  if (ndx < 1 || ndx > kPositionCount) return false;
  const PositionRecord* p = position_of(cb, ndx);
  // The lookup above may have lent the fallback, which is not in the table; the call then fails
  // rather than show its contents.
  if (existing_position(cb, ndx) != p) return false;
  // Index 51 has no key type of its own, so type 0 is used.
  const int type = ndx <= kMaxIndex ? cb->keytypes[ndx] : 0;
  // Points into the record itself, so the view's key changes with the position and ends when the
  // record is freed.
  view->key = p->curkey;
  view->keylen = bounded_key_length(key_code(type), p->curkey, static_cast<int>(kPositionKeySize));
  view->rcval = p->rcval;
  view->dbyte = p->dbyte;
  view->leaf = p->ndenum <= static_cast<int32_t>(cb->nodesize) ? p->ndenum : -1;
  view->on_entry = p->posndx == ndx && !p->deleted;
  return true;
}

// The note lives inside the record and is lost with it. Null also covers a failed allocation,
// since a note kept in the fallback would be forgotten.
HeldLockNote* tree_lock_note(ControlBlock* cb, int ndx) {
  if (!index_in_range(ndx)) return nullptr;
  PositionRecord* p = position_of(cb, ndx);
  return existing_position(cb, ndx) == p ? &p->lock : nullptr;
}

}  // namespace tvx
