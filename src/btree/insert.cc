#include "btree/insert.h"

#include <cstdint>

#include "btree/call_key.h"
#include "btree/delete.h"
#include "btree/leaf_log.h"
#include "btree/locate.h"
#include "btree/position.h"
#include "btree/record_lock_steps.h"
#include "btree/split.h"
#include "btree/step.h"
#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/keys.h"

namespace tvx {
namespace {

bool replaces(int mode) { return mode == kInsertReplace || mode == kInsertSave || mode == kInsertChange; }

// The write of the leaf a replacement removed the old entry from, when it
// waited: 0, or the failure as the removal would have given it.
int write_replaced_leaf(ControlBlock* cb, int ndx) {
  const int w = write_tree_node(cb, &search_image(), static_cast<uint32_t>(position_of(cb, ndx)->ndenum));
  return w == 0 || w == TVX_E_NODE ? w : TVX_E_HEADER;
}

// The entry goes into the leaf in the search image at `slot` without a
// split, so placing it writes that leaf before anything else.
bool fits_in_place(int slot, const uint8_t* entry) {
  const EntryTable& t = entry_table(&search_image());
  return t.count >= 0 && slot >= 0 && slot <= t.count && search_image().header()->free >= entry[0] + 1;
}

// A replacement of a whole single-piece entry at `slot` of the leaf just
// located (node `leaf`) by an entry of the same size, while no log records it and no
// rebalancing follows the removal: the removal and the insertion would
// leave every byte of the leaf as the new entry written over the old one,
// and the leaf's write would wait, so the new entry goes straight into the
// leaf's cache slot.  Positions move as the removal and insertion would
// move them.  False, with nothing done, when that does not hold.
bool replace_in_place(ControlBlock* cb, int ndx, uint32_t leaf, int slot, const uint8_t* entry) {
  if (cb->tmode || cb->rebal == 1 || entry[offsetof(EntryHeader, dbyte)] != kLastFragment) return false;
  const uint8_t* old = leaf_entry_in_place(slot);
  const int size = entry_size(entry);
  if (!old || entry_size(old) != size || old[offsetof(EntryHeader, dbyte)] != kLastFragment ||
      stored_key_length(cb, old, false) < 0)
    return false;
  const uint8_t* node = search_node();
  const int at = static_cast<int>(old - node);
  if (at + size > static_cast<int>(kNodeSize) - reinterpret_cast<const NodeHeader*>(node)->free) return false;
  PositionRecord* p = position_of(cb, ndx);
  if (p->ndenum != static_cast<int32_t>(leaf) || p->slot != slot) return false;
  if (!cache_edit_in_place(cb, leaf, at, entry, size)) return false;
  shift_positions_after_remove(cb, ndx, static_cast<int32_t>(leaf), slot);
  p->slot = slot;
  p->posndx = ndx;
  p->orphan = 0;
  set_position_contents(cb, p, search_node() + at);
  shift_positions_after_insert(cb, ndx, static_cast<int32_t>(leaf), slot);
  return true;
}

// A record's later piece failed with its first pieces stored (a read on
// the way, a failure noted while the file grew): stopping there leaves
// the change half made, so the block enters its error state, as at a
// failed read inside a split.  (A failed write has entered it already, or
// left the tree whole in memory, and its pieces are taken back.)
int stopped_half_way(ControlBlock* cb, int rc) {
  if (rc != TVX_E_WRITE) note_change_read_failure(cb);
  return rc;
}

// Inserts one leaf entry: `fbyte` and the piece at the call's `data` and
// `datalen`.
int insert_one(ControlBlock* cb, TreeCall& c, int mode) {
  const int ndx = c.ndx;
  uint8_t buf[kKeyBufferSize];
  SoughtEntry s;
  sought_from_call(cb, c, c.rcval, static_cast<uint8_t>(cb->fbyte), buf, &s);
  LeafSlot at;
  // A replacement of a single-piece entry looked up earlier in the call
  // may go in place without a descent; when it cannot, the entry is
  // located afresh for the removal and insertion, which need the path.
  bool placed = mode == kInsertReplace && cb->fbyte == kLastFragment && locate_at_position(cb, s, &at);
  if (!placed && locate(cb, s, &at) != 0) return cb->status = TVX_E_NODE;
  int slot = at.slot;
  bool pending = false;  // the replaced entry's leaf is not written yet
  const uint8_t* key = static_cast<const uint8_t*>(c.key);
  uint8_t entry[kKeyBufferSize];
  make_leaf_entry(cb, entry, ndx, key, key_length(cb->keytypes[ndx], key), c.rcval, static_cast<uint8_t>(cb->fbyte),
                  static_cast<const uint8_t*>(c.data), c.datalen);
  if (fragment_number(static_cast<uint8_t>(cb->fbyte)) == 0) {
    const bool exists = cb->cmpfull == 0;
    if (exists && mode == kInsertAdd) return cb->status = TVX_E_FAIL;
    if (!exists && (mode == kInsertReplace || mode == kInsertChange)) return cb->status = TVX_E_FAIL;
    const uint32_t leaf = placed ? static_cast<uint32_t>(position_of(cb, ndx)->ndenum) : cb->path[0];
    if (exists && replaces(mode) && replace_in_place(cb, ndx, leaf, slot, entry)) {
      position_of(cb, ndx)->deleted = 0;
      return cb->status = 0;
    }
    if (placed) {
      if (locate(cb, s, &at) != 0) return cb->status = TVX_E_NODE;
      slot = at.slot;
    }
    if (exists && replaces(mode)) {
      // The leaf may be written once, with the new entry in the old one's
      // place: its write waits while nothing else touches the cache.
      const int rc = delete_at_position(cb, ndx, &pending);
      if (rc < 0) return cb->status = rc == TVX_E_NODE ? rc : TVX_E_HEADER;
      if (pending && cb->lastndx != ndx) {
        pending = false;
        if (const int w = write_replaced_leaf(cb, ndx)) return cb->status = w;
      }
      if (cb->lastndx == ndx) {
        // The tree kept its shape: the new entry goes to the old one's place.
        PositionRecord* p = position_of(cb, ndx);
        if (rc == 1 && read_position_leaf(cb, p) != 0) return cb->status = TVX_E_NODE;
        slot = p->slot + 1;
      } else {
        s.fbyte = 0;
        if (locate(cb, s, &at) != 0) return cb->status = TVX_E_NODE;
        slot = at.slot;
      }
    }
  }
  int rc = leaf_insert_logged(cb, entry);
  if (pending && (rc != 0 || !fits_in_place(slot, entry))) {
    // The insert would fail or split (touching other nodes first): the
    // leaf is written now.
    if (const int w = write_replaced_leaf(cb, ndx)) return cb->status = w;
  }
  if (rc == 0) rc = place_leaf_entry(cb, ndx, entry, slot);
  if (rc == 0) position_of(cb, ndx)->deleted = 0;
  return cb->status = rc;
}

// Checks the call's arguments: 0 or -2 / -1.  A change of the current
// entry keeps the key that is stored already.
int check_arguments(const ControlBlock* cb, const TreeCall& c, int mode, int* keylen) {
  if (!index_in_range(c.ndx) || c.datalen < 0 || !c.key) return TVX_E_RANGE;
  if (mode != kInsertChange && refused_new_key(cb, c)) return TVX_E_RANGE;
  *keylen = key_length(cb->keytypes[c.ndx], c.key);
  if (*keylen >= kKeyLimit) return TVX_E_RANGE;
  const int room = kEntryRoom - *keylen;
  if (c.datalen > kMaxFragments * room) return TVX_E_RANGE;  // fragment numbers end at 127
  if (c.datalen > 0 && !c.data) return TVX_E_RANGE;
  const uintptr_t start = reinterpret_cast<uintptr_t>(c.data);
  if (start + static_cast<uint32_t>(c.datalen) < start) return TVX_E_FAIL;
  return 0;
}

// *last: the piece that ended the pieces (by success or failure) was the
// last one.
int store_pieces(ControlBlock* cb, TreeCall& c, int mode, int keylen, bool* last) {
  const uint8_t* data = static_cast<const uint8_t*>(c.data);
  const int total = c.datalen;
  *last = true;
  if (total == 0) {
    cb->fbyte = kLastFragment;
    return insert_one(cb, c, mode);
  }
  const int room = kEntryRoom - keylen;
  int rc = 0, pieces = 0;
  for (int done = 0; done < total; pieces++) {
    // A failure noted on the way (a file that could not grow) ends the
    // pieces with its code: the pieces missing are no success.
    if (const int noted = static_cast<int32_t>(cb->oserr)) return stopped_half_way(cb, noted < 0 ? noted : TVX_E_WRITE);
    const int rest = total - done;
    const int len = rest <= room ? rest : room;
    cb->fbyte = static_cast<uint32_t>(pieces) | (rest <= room ? kLastFragment : 0);
    c.data = const_cast<uint8_t*>(data + done);
    c.datalen = len;
    *last = rest <= room;
    rc = insert_one(cb, c, mode);
    if (rc) return pieces > 0 ? stopped_half_way(cb, rc) : rc;
    done += len;
  }
  if (pieces > 1) {
    // Back to the first piece.
    PositionRecord* p = position_of(cb, c.ndx);
    // The first piece was just stored: a step that fails is a failed read.
    for (int i = 0; i < kMaxFragments && fragment_number(p->dbyte) != 0; i++)
      if (const int r = step_prev(cb, c, p)) return r;
  }
  return rc;
}

}  // namespace

bool refused_new_key(const ControlBlock* cb, const TreeCall& c) {
  const bool reversed = is_reversed(c.keyorder) && is_reversed(file_order(cb));
  return key_has_nan(cb, c.ndx, cb->keytypes[c.ndx], c.key, reversed);
}

int insert_entry(ControlBlock* cb, TreeCall& c, int mode) {
  int keylen = 0;
  int rc = check_arguments(cb, c, mode, &keylen);
  if (rc) return rc;
  if (mode != kInsertChange) release_record_lock_if_held(cb, c.ndx);
  void* keyptr = c.key;
  const uint32_t keyorder = c.keyorder;
  void* dataptr = c.data;
  const int32_t datalen = c.datalen;
  const uint32_t rcval = c.rcval;
  const int ndx = c.ndx;
  cb->oserr = 0;
  bool last = false;
  rc = store_pieces(cb, c, mode, keylen, &last);
  // The caller's key goes back in the order it came in.
  c.key = keyptr;
  c.keyorder = file_order(cb);
  c.ndx = ndx;
  convert_call_key(cb, c, keyorder);
  c.data = dataptr;
  c.datalen = datalen;
  cb->oserr = static_cast<uint32_t>(rc);
  if (rc == TVX_E_WRITE && replaces(mode)) {
    // A replacement has taken the old entry out: taking the new pieces out
    // too would lose both.  When the failed write was that of the last
    // piece, memory holds the new entry whole and the leaf stays dirty for
    // its next write; otherwise the entry is half new, and the block stops
    // writing (the file keeps what the earlier writes gave it).
    if (!last) note_write_failure(cb);
  } else if (rc == TVX_E_WRITE) {
    // A write failed half way: the pieces stored so far go again.
    c.rcval = rcval;
    const int d = delete_by_key(cb, c);
    if (d != 0 && d != TVX_E_FAIL) rc = d;
  }
  return rc;
}

int tree_add(ControlBlock* cb, TreeCall& c) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  return insert_entry(cb, c, kInsertAdd);
}

}  // namespace tvx
