#include "btree/insert.h"

#include <cstdint>

#include "btree/call_frame.h"
#include "btree/change_log_hooks.h"
#include "btree/delete.h"
#include "btree/entry.h"
#include "btree/locate.h"
#include "btree/node_table.h"
#include "btree/position.h"
#include "btree/record_lock_hooks.h"
#include "btree/split.h"
#include "btree/step.h"
#include "btree/tree_io.h"
#include "indexfile/keys.h"
#include "storage/byteorder.h"

namespace tvx {
namespace {

bool replaces(int mode) { return mode == kInsertReplace || mode == kInsertSave || mode == kInsertChange; }

// The write of the leaf a replacement removed the old entry from, when it
// waited: 0, or the failure as the removal would have given it.
int write_replaced_leaf(ControlBlock* cb, int ndx) {
  const int w = write_tree_node(cb, &g_search_image, static_cast<uint32_t>(position_of(cb, ndx)->ndenum));
  return w == 0 || w == TVX_E_NODE ? w : TVX_E_HEADER;
}

// The entry goes into the leaf in the search image at `slot` without a
// split, so placing it writes that leaf before anything else.
bool fits_in_place(int slot, const uint8_t* entry) {
  const EntryTable& t = entry_table(&g_search_image);
  return t.count >= 0 && slot >= 0 && slot <= t.count && g_search_image.header()->free >= entry[0] + 1;
}

// Inserts one leaf entry: `fbyte` and the piece at `dataptr`/`datalen`.
int insert_one(ControlBlock* cb, int mode) {
  const int ndx = cb->ndx;
  uint8_t buf[kKeyBufferSize];
  SoughtEntry s;
  sought_from_caller(cb, ndx, cb->rcval, static_cast<uint8_t>(cb->fbyte), buf, &s);
  LeafSlot at;
  if (locate(cb, s, &at) != 0) return cb->status = TVX_E_NODE;
  int slot = at.slot;
  bool pending = false;  // the replaced entry's leaf is not written yet
  if (fragment_number(static_cast<uint8_t>(cb->fbyte)) == 0) {
    const bool exists = cb->cmpfull == 0;
    if (exists && mode == kInsertAdd) return cb->status = TVX_E_FAIL;
    if (!exists && (mode == kInsertReplace || mode == kInsertChange)) return cb->status = TVX_E_FAIL;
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
  const uint8_t* key = static_cast<const uint8_t*>(cb->keyptr);
  uint8_t entry[kKeyBufferSize];
  make_leaf_entry(cb, entry, ndx, key, key_length(cb->keytypes[ndx], key), cb->rcval, static_cast<uint8_t>(cb->fbyte),
                  static_cast<const uint8_t*>(cb->dataptr), cb->datalen);
  int rc = log_entry_insert(cb, entry);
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
int check_arguments(const ControlBlock* cb, int mode, int* keylen) {
  if (!index_in_range(cb->ndx) || cb->datalen < 0 || !cb->keyptr) return TVX_E_RANGE;
  if (mode != kInsertChange && refused_new_key(cb)) return TVX_E_RANGE;
  *keylen = key_length(cb->keytypes[cb->ndx], cb->keyptr);
  if (*keylen >= kKeyLimit) return TVX_E_RANGE;
  const int room = kEntryRoom - *keylen;
  if (cb->datalen > kMaxFragments * room) return TVX_E_RANGE;  // fragment numbers end at 127
  if (cb->datalen > 0 && !cb->dataptr) return TVX_E_RANGE;
  const uintptr_t start = reinterpret_cast<uintptr_t>(cb->dataptr);
  if (start + static_cast<uint32_t>(cb->datalen) < start) return TVX_E_FAIL;
  return 0;
}

int store_pieces(ControlBlock* cb, int mode, int keylen) {
  const uint8_t* data = static_cast<const uint8_t*>(cb->dataptr);
  const int total = cb->datalen;
  if (total == 0) {
    cb->fbyte = kLastFragment;
    return insert_one(cb, mode);
  }
  const int room = kEntryRoom - keylen;
  int rc = 0, pieces = 0;
  for (int done = 0; done < total && cb->oserr == 0; pieces++) {
    const int rest = total - done;
    const int len = rest <= room ? rest : room;
    cb->fbyte = static_cast<uint32_t>(pieces) | (rest <= room ? kLastFragment : 0);
    cb->dataptr = const_cast<uint8_t*>(data + done);
    cb->datalen = len;
    rc = insert_one(cb, mode);
    if (rc) return rc;
    done += len;
  }
  if (pieces > 1) {
    // Back to the first piece.
    PositionRecord* p = position_of(cb, cb->ndx);
    for (int i = 0; i < kMaxFragments && fragment_number(p->dbyte) != 0; i++)
      if (step_prev(cb, p) != 0) break;
  }
  return rc;
}

}  // namespace

bool refused_new_key(const ControlBlock* cb) {
  const bool reversed = is_reversed(cb->keyorder) && is_reversed(file_order(cb));
  return key_has_nan(cb, cb->ndx, cb->keytypes[cb->ndx], cb->keyptr, reversed);
}

int insert_call(ControlBlock* cb, int mode) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  begin_tree_call();
  if (cb->readonly == TVX_ACCESS_READ) return set_status(cb, TVX_E_READONLY);
  int rc = strtwrit(cb);
  if (rc) return set_status(cb, rc);
  int keylen = 0;
  rc = check_arguments(cb, mode, &keylen);
  if (rc) return end_write_call(cb, rc);
  if (mode != kInsertChange) release_record_lock(cb, cb->ndx);
  void* keyptr = cb->keyptr;
  const uint32_t keyorder = cb->keyorder;
  void* dataptr = cb->dataptr;
  const int32_t datalen = cb->datalen;
  const uint32_t rcval = cb->rcval;
  const int ndx = cb->ndx;
  cb->oserr = 0;
  rc = store_pieces(cb, mode, keylen);
  // The caller's key goes back in the order it came in.
  cb->keyptr = keyptr;
  cb->keyorder = file_order(cb);
  cb->ndx = ndx;
  convert_caller_key(cb, keyorder);
  cb->dataptr = dataptr;
  cb->datalen = datalen;
  cb->oserr = static_cast<uint32_t>(rc);
  if (rc == TVX_E_WRITE) {
    cb->rcval = rcval;
    const int d = delete_by_key(cb);
    if (d != 0 && d != TVX_E_FAIL) rc = d;
  }
  const int e = endwrit(cb);
  if (e && !(datalen == 0 && rc == TVX_E_HEADER)) rc = e;
  return set_status(cb, rc);
}

}  // namespace tvx
