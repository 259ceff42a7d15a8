// undo.cc - undoing one logged leaf change (tree_take_out, tree_put_back):
// the roll-back's work on the tree.
//
// A logged leaf entry names its place exactly (index, key, record value,
// fragment number), so each undo is one descent to that place.  Both are
// conditional: an entry that is not there is not taken out, and one that
// is there already is replaced, so undoing a log twice gives the state of
// undoing it once.  The changes are logged like any other (a roll-back
// that begins a new transaction logs its undo into it).
//
// The descent finds an entry only where the index's order puts it.  A key
// damaged far enough (a 32-bit key 2^31 or more from its neighbours, whose
// wrapped difference compares it both below and above them) may lie where
// no descent leads; tree_take_out_at takes out such an entry from the leaf
// a walk met it in.
#include <algorithm>

#include "btree/btree.h"
#include "btree/leaf_log.h"
#include "btree/locate.h"
#include "btree/node_edit.h"
#include "btree/position.h"
#include "btree/split.h"
#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/node_format.h"

namespace tvx {
namespace {

// Descends to the place of leaf entry e; *here is true when e's exact
// entry is at that slot.
int find_exact(ControlBlock* cb, const uint8_t* e, LeafSlot* at, bool* here) {
  forget_entry_tables();
  const int ndx = e[offsetof(EntryHeader, ndx)];
  if (!index_in_range(ndx)) return TVX_E_RANGE;
  if (stored_key_length(cb, e, false) < 0) return TVX_E_NODE;
  uint8_t buf[kKeyBufferSize];
  SoughtEntry s;
  sought_from_file_key(cb, ndx, e + kEntryKeyOffset, entry_rcval(e, file_order(cb)), e[offsetof(EntryHeader, dbyte)],
                       buf, &s);
  if (locate(cb, s, at) != 0) return TVX_E_NODE;
  *here = cb->cmpfull == 0 && leaf_entry(at->slot) != nullptr;
  return 0;
}

// Takes entry `slot` (a copy of it in e) out of the leaf in the search
// image, node cb->path[0].
int take_out_at(ControlBlock* cb, int ndx, const uint8_t* e, int slot) {
  if (const int rc = leaf_remove_logged(cb, e)) return rc;
  const uint32_t leaf = cb->path[0];
  remove_entry_at(&search_image(), entry_table(&search_image()).off[slot]);
  shift_positions_after_remove(cb, ndx, static_cast<int32_t>(leaf), slot);
  return 0;
}

}  // namespace

int tree_take_out(ControlBlock* cb, const uint8_t* e) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  LeafSlot at;
  bool here = false;
  int rc = find_exact(cb, e, &at, &here);
  if (rc) return rc;
  if (!here) return TVX_E_FAIL;
  uint8_t copy[kKeyBufferSize];
  std::copy(leaf_entry(at.slot), leaf_entry(at.slot) + entry_size(leaf_entry(at.slot)), copy);
  rc = take_out_at(cb, e[offsetof(EntryHeader, ndx)], copy, at.slot);
  if (rc) return rc;
  return write_tree_node(cb, &search_image(), cb->path[0]);
}

int tree_take_out_at(ControlBlock* cb, uint32_t leaf, const uint8_t* e) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  forget_entry_tables();
  const int ndx = e[offsetof(EntryHeader, ndx)];
  if (!index_in_range(ndx)) return TVX_E_RANGE;
  int rc = read_tree_node(cb, &g_search_image, leaf);
  if (rc) return rc;
  if (reinterpret_cast<const NodeHeader*>(g_search_image.node)->level != 0) return TVX_E_NODE;
  const EntryTable& t = entry_table(&g_search_image);
  const int size = entry_size(e);
  int slot = -1;
  for (int i = 0; slot < 0 && i < t.count; i++) {
    const uint8_t* cur = g_search_image.node + t.off[i];
    if (entry_size(cur) == size && std::equal(e, e + size, cur)) slot = i;
  }
  if (slot < 0) return TVX_E_FAIL;
  uint8_t copy[kKeyBufferSize];
  std::copy(e, e + size, copy);
  cb->path[0] = leaf;
  rc = take_out_at(cb, ndx, copy, slot);
  // No descent led here: the rest of the path is an earlier descent's, to
  // another leaf, and a later append must not grow this one by it.
  cb->lastndx = -1;
  if (rc) return rc;
  return write_tree_node(cb, &g_search_image, leaf);
}

int tree_put_back(ControlBlock* cb, const uint8_t* e) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  LeafSlot at;
  bool here = false;
  int rc = find_exact(cb, e, &at, &here);
  if (rc) return rc;
  const int ndx = e[offsetof(EntryHeader, ndx)];
  if (here) {
    uint8_t old[kKeyBufferSize];
    const uint8_t* cur = leaf_entry(at.slot);
    std::copy(cur, cur + entry_size(cur), old);
    rc = take_out_at(cb, ndx, old, at.slot);
    if (rc) return rc;
  }
  rc = leaf_insert_logged(cb, e);
  if (rc == 0) rc = place_leaf_entry(cb, ndx, e, at.slot);
  if (rc == 0) position_of(cb, ndx)->deleted = 0;
  return rc;
}

}  // namespace tvx
