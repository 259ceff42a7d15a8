#include "btree/delete.h"

#include <cstring>

#include "btree/call_key.h"
#include "btree/leaf_log.h"
#include "btree/locate.h"
#include "btree/node_edit.h"
#include "btree/position.h"
#include "btree/rebalance.h"
#include "btree/record_lock_steps.h"
#include "btree/step.h"
#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "cache/node_cache.h"
#include "format/control_block.h"
#include "format/entry.h"

namespace tvx {

namespace {

// The write of a leaf that lost entries, as the rebalancing setting asks;
// with `may_wait`, a leaf that keeps entries and whose write can wait is
// only noted.
// `alone`: the entry lies wholly in this leaf, so a leaf that keeps entries
// is all the change touches.
int finish_leaf(ControlBlock* cb, uint32_t leaf, bool may_wait, bool alone, bool* pending) {
  if (may_wait && cache_write_can_wait(cb, &search_image(), leaf) && (cb->rebal != 1 || note_kept_leaf(cb, leaf))) {
    cb->hdrdirty = 1;
    *pending = true;
    return 0;
  }
  if (cb->rebal == 1) return rebalance_leaf(cb, leaf, alone);
  const WritingWhole whole(cb, alone);
  return write_tree_node(cb, &search_image(), leaf);
}

}  // namespace

int delete_at_position(ControlBlock* cb, int ndx, bool* write_pending) {
  bool pending = false;
  PositionRecord* p = position_of(cb, ndx);
  const int32_t first_leaf = p->ndenum;
  const int first_slot = p->slot;
  uint32_t leaf = static_cast<uint32_t>(first_leaf);
  int slot = first_slot;
  uint8_t prev = kLastFragment;
  uint8_t head[kKeyBufferSize];
  int keylen = -1;
  bool finished = false, went_on = false;
  for (uint32_t hops = 0; hops <= cb->nodesize; hops++) {
    while (!finished) {
      const uint8_t* e = leaf_entry(slot);
      if (!e) break;
      const uint8_t d = e[offsetof(EntryHeader, dbyte)];
      if (keylen < 0) {
        keylen = stored_key_length(cb, e, false);
        if (keylen < 0) return TVX_E_NODE;
        std::memcpy(head, e, static_cast<size_t>(kEntryKeyOffset + keylen));
      } else if (fragment_number(d) < fragment_number(prev) || (fragment_number(d) == 0 && !last_fragment(prev)) ||
                 !same_record(cb, e, head, keylen)) {
        finished = true;
        break;
      }
      if (leaf_remove_logged(cb, e) != 0) return TVX_E_FAIL;
      remove_entry_at(&search_image(), entry_table(&search_image()).off[slot]);
      shift_positions_after_remove(cb, ndx, static_cast<int32_t>(leaf), slot);
      prev = d;
      if (last_fragment(d)) finished = true;
    }
    const uint32_t right = search_image().header()->rightsib;
    // A replacement (`write_pending`) adds the new entry after this: the
    // removal is never all its change, so a failed write of the leaf
    // must not leave the block usable with the old entry gone.
    const bool alone = finished && !went_on && !write_pending;
    const int rc = finish_leaf(cb, leaf, write_pending && finished && !went_on, alone, &pending);
    if (rc) return rc;
    if (finished || right == kNoNode) break;
    // The entry's fragments go on in the next leaf.
    if (read_tree_node_in_change(cb, &search_image(), right) != 0 || search_image().header()->level != 0 ||
        entry_table(&search_image()).count < 0)
      return TVX_E_NODE;
    leaf = right;
    slot = 0;
    went_on = true;
    set_position_node(cb, p, static_cast<int32_t>(leaf));
  }
  p = position_of(cb, ndx);
  set_position_node(cb, p, first_leaf);
  p->slot = first_slot - 1;
  p->deleted = 1;
  if (write_pending) *write_pending = pending;
  return went_on ? 1 : 0;
}

int reposition_after_delete(ControlBlock* cb, int ndx) {
  PositionRecord* p = position_of(cb, ndx);
  uint8_t key[kKeyBufferSize] = {}, buf[kKeyBufferSize];
  std::memcpy(key, p->curkey, kPositionKeySize);
  const uint32_t rcval = p->rcval;
  const uint8_t dbyte = p->dbyte;
  SoughtEntry s;
  sought_from_file_key(cb, ndx, key, rcval, 0, buf, &s);
  LeafSlot at;
  const int rc = locate(cb, s, &at);
  if (rc) return rc;
  p->slot = at.slot - 1;
  p->deleted = 1;
  std::memcpy(p->curkey, key, kPositionKeySize);
  p->rcval = rcval;
  p->dbyte = dbyte;
  return 0;
}

int delete_by_key(ControlBlock* cb, TreeCall& c) {
  cb->oserr = 0;
  int rc;
  const int ndx = c.ndx;
  release_record_lock_if_held(cb, ndx);
  void* keyptr = c.key;
  void* dataptr = c.data;
  const uint32_t keyorder = c.keyorder;
  cb->fbyte = 0;
  uint8_t buf[kKeyBufferSize];
  SoughtEntry s;
  sought_from_call(cb, c, c.rcval, 0, buf, &s);
  LeafSlot at;
  const bool placed = locate_at_position(cb, s, &at);
  if (!placed && locate(cb, s, &at) != 0) {
    rc = TVX_E_NODE;
  } else {
    const uint8_t* e = leaf_entry(at.slot);
    if (!e || cb->cmpfull != 0) {
      rc = TVX_E_FAIL;
    } else if (load_entry(cb, c, e) != 0) {
      rc = TVX_E_NODE;
    } else {
      rc = delete_at_position(cb, ndx);
      if (rc < 0) rc = rc == TVX_E_NODE ? rc : TVX_E_HEADER;
      else if (!placed && cb->lastndx != ndx) rc = reposition_after_delete(cb, ndx);
      else rc = 0;
    }
  }
  // The caller's key goes back as it came.
  c.key = keyptr;
  c.keyorder = file_order(cb);
  convert_call_key(cb, c, keyorder);
  c.data = dataptr;
  c.ndx = ndx;
  return rc;
}

}  // namespace tvx
