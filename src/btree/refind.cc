/*
 * Turns a remembered key, record value and fragment byte back into a place in the tree when leaf
 * and slot no longer count. The next-step searches directly for the successor of the remembered
 * entry, while the previous-step re-finds the entry itself and leaves the position ready to step
 * back. A caller can take a mark before a step and afterwards test that the entry delivered does
 * not lie on the wrong side of it.
 */
#include "btree/refind.h"

#include <cstring>

#include "btree/key_successor.h"
#include "btree/locate.h"
#include "btree/navigate.h"
#include "format/entry.h"
#include "format/keys.h"

namespace tvx {
namespace {

constexpr uint32_t kMaxSignedRcval = 0x7FFFFFFFu;

void done(PositionRecord* p) {
  p->stale = 0;
  p->orphan = 0;
}

}  // namespace

// The call keeps a pointer to the caller's buffer, which must outlive the search. The zeroed tail
// ends even a key that fills all 244 bytes.
void seek_position_contents(ControlBlock* cb, TreeCall& c, const PositionRecord* p, uint8_t* key) {
  std::memset(key, 0, kKeyBufferSize);
  std::memcpy(key, p->curkey, kPositionKeySize);
  c.key = key;
  c.keyorder = file_order(cb);
  c.rcval = p->rcval;
}

int locate_past_index(ControlBlock* cb, int ndx) {
  static uint8_t empty[kKeyBufferSize];
  cb->findmode = 1;
  SoughtEntry s = {ndx, empty, 0, 0};
  LeafSlot at;
  const int rc = locate(cb, s, &at);
  // Reset on failure too, so that later searches do not run in this mode.
  cb->findmode = 0;
  position_of(cb, ndx)->deleted = 0;
  return rc;
}

int refind_next(ControlBlock* cb, TreeCall& c, int ndx, void* buf, int size) {
  PositionRecord* p = position_of(cb, ndx);
  // Read before done() clears it, as the branch past the last entry still depends on it.
  const bool orphan = p->orphan;
  done(p);
  if (p->posndx < ndx) return tree_first(cb, c);
  if (p->posndx > ndx) {
    const int rc = orphan ? locate_past_index(cb, ndx) : 0;
    clear_current(cb, c, position_of(cb, ndx));
    return rc ? rc : TVX_E_FAIL;
  }
  uint8_t key[kKeyBufferSize] = {};
  std::memcpy(key, p->curkey, kPositionKeySize);
  uint32_t rcval = p->rcval;
  // The successor of a key with record value 41 is sought as the same key with 42. At 0x7FFFFFFF
  // the key itself is advanced, in host byte order, and the record value restarts at 0.
  if (rcval != kMaxSignedRcval) {
    rcval++;
  } else {
    convert_key(cb, ndx, key, cb->keytypes[ndx], file_order(cb), kHostOrder);
    key_successor(cb, ndx, key);
    convert_key(cb, ndx, key, cb->keytypes[ndx], kHostOrder, file_order(cb));
    rcval = 0;
  }
  c.key = key;
  c.keyorder = file_order(cb);
  c.rcval = rcval;
  c.data = buf;
  c.datalen = size;
  int rc = find_for_step(cb, c);
  // The sought successor need not exist; the next greater entry is just as good a result.
  if (rc == TVX_FOUND_OTHER_RCVAL || rc == TVX_FOUND_GREATER) rc = 0;
  if (rc != 0) {
    p = position_of(cb, ndx);
    std::memcpy(p->curkey, key, kPositionKeySize);
    p->rcval = rcval;
  }
  // The local buffer ends with this function, so the call must not keep pointing at it.
  if (c.key == key) c.key = cb->curentry;
  return rc;
}

int refind_for_prev(ControlBlock* cb, int ndx) {
  PositionRecord* p = position_of(cb, ndx);
  done(p);
  if (p->posndx < ndx) return 0;
  if (p->posndx > ndx) return locate_past_index(cb, ndx);
  uint8_t key[kKeyBufferSize] = {}, buf[kKeyBufferSize];
  std::memcpy(key, p->curkey, kPositionKeySize);
  const bool was_deleted = p->deleted;
  const uint32_t rcval = p->rcval;
  const uint8_t dbyte = p->dbyte;
  SoughtEntry s;
  sought_from_file_key(cb, ndx, key, rcval, dbyte, buf, &s);
  LeafSlot at;
  const int rc = locate(cb, s, &at);
  if (rc) return rc;
  // If the entry would stand at slot 6, slot becomes 5 with deleted set, so a step back delivers
  // entry 5. A position already marked deleted stays so even if an equal entry is found. The saved
  // contents are put back after the search.
  if (cb->cmpfull != 0 || was_deleted) {
    // The entry is gone: stand as if it had just been deleted here.
    p->slot = at.slot - 1;
    p->deleted = 1;
    std::memcpy(p->curkey, key, kPositionKeySize);
    p->rcval = rcval;
    p->dbyte = dbyte;
  } else {
    p->deleted = 0;
  }
  return 0;
}

void mark_position(const PositionRecord* p, int ndx, StepMark* mark) {
  mark->set = p->posndx == ndx;
  if (!mark->set) return;
  std::memcpy(mark->key, p->curkey, kPositionKeySize);
  mark->rcval = p->rcval;
  mark->dbyte = p->dbyte;
}

bool beyond_mark(ControlBlock* cb, int ndx, const StepMark& mark, const uint8_t* e, bool forward) {
  if (!mark.set) return true;
  uint8_t key[kKeyBufferSize] = {}, buf[kKeyBufferSize];
  std::memcpy(key, mark.key, kPositionKeySize);
  SoughtEntry s;
  sought_from_file_key(cb, ndx, key, mark.rcval, mark.dbyte, buf, &s);
  // A comparison of its own: the block keeps the results of the step.
  const int32_t cmpkey = cb->cmpkey, cmpfull = cb->cmpfull, findmode = cb->findmode;
  cb->findmode = 0;
  bool damaged = false;
  const int c = compare_entry(cb, e, false, s, &damaged);
  cb->cmpkey = cmpkey;
  cb->cmpfull = cmpfull;
  cb->findmode = findmode;
  // An entry equal to the mark passes in both directions; a damaged one fails.
  return !damaged && (forward ? c >= 0 : c <= 0);
}

}  // namespace tvx
