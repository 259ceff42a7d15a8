// navigate.cc - the exported find and step calls.
//
// Every call runs inside read access.  A successful call leaves the entry
// in the block (`keyptr` = `curentry`: key in the file's order, then the
// first data fragment; `rcval`; `fbyte`), the whole data in the caller's
// buffer (`datalen` = bytes placed, `retlen` = whole length, `dataptr` the
// caller's pointer again), and the index's position on the entry's first
// fragment.  Steps move over all fragments of an entry at once and never
// leave the index: an entry of another index is never delivered.
#include <cstring>

#include "btree/call_frame.h"
#include "btree/gather.h"
#include "btree/locate.h"
#include "btree/record_lock_steps.h"
#include "btree/refind.h"
#include "btree/step.h"

namespace tvx {
namespace {

// The empty key of find-first and find-last (written to: keys are
// converted in place, which leaves zeros as they are).
uint8_t g_empty_key[kKeyBufferSize];


int deliver(ControlBlock* cb, int ndx, void* data, int size) {
  const int rc = gather_data(cb, ndx, data, size);
  cb->dataptr = data;
  return rc;
}

void before_start(ControlBlock* cb, PositionRecord* p) {
  clear_current(cb, p);
  cb->keyptr = cb->curentry;
  p->rcval = 0xFFFFFFFFu;
}

int find_in_access(ControlBlock* cb) {
  const int ndx = cb->ndx;
  if (!cb->keyptr) return TVX_E_RANGE;
  release_record_lock_if_held(cb, ndx);
  void* data = cb->dataptr;
  const int size = cb->datalen;
  cb->fbyte = 0;
  cb->oserr = 0;
  Landing at;
  const int rc = locate_and_load(cb, ndx, cb->rcval, 0, &at);
  if (rc < 0) return rc;
  PositionRecord* p = position_of(cb, ndx);
  if (p->posndx != ndx) {
    clear_current(cb, p);
    return TVX_E_FAIL;
  }
  // The position is on the entry just loaded, in the leaf the search image
  // holds.
  const int g = at.entry ? gather_landed(cb, ndx, at, data, size) : gather_data(cb, ndx, data, size);
  cb->dataptr = data;
  return g ? g : rc;
}

// What a step call starts from: its index, the caller's data buffer and
// the index's position (the index's record lock is released).
struct StepStart {
  int ndx;
  void* data;
  int size;
  PositionRecord* p;
};
StepStart start_step(ControlBlock* cb) {
  release_record_lock_if_held(cb, cb->ndx);
  cb->oserr = 0;
  return {cb->ndx, cb->dataptr, cb->datalen, position_of(cb, cb->ndx)};
}

int next_in_access(ControlBlock* cb) {
  const auto [ndx, data, size, p] = start_step(cb);
  if (p->posndx == -1) return _cfirst(cb);
  if (needs_refind(cb, p)) return refind_next(cb, ndx, data, size);
  if (p->posndx > ndx) {
    clear_current(cb, p);
    return TVX_E_FAIL;
  }
  uint8_t d = p->dbyte;
  int rc;
  Landing at;
  for (;;) {
    rc = step_next(cb, p, &at);
    if (rc || last_fragment(d) || fragment_number(p->dbyte) <= fragment_number(d)) break;
    d = p->dbyte;
  }
  if (rc) return rc;
  if (p->posndx == ndx) {
    rc = gather_landed(cb, ndx, at, data, size);
    cb->dataptr = data;
    return rc;
  }
  clear_current(cb, p);
  return TVX_E_FAIL;
}

int prev_in_access(ControlBlock* cb) {
  const auto [ndx, data, size, p] = start_step(cb);
  if (p->posndx >= ndx && needs_refind(cb, p)) {
    const int rc = refind_for_prev(cb, ndx);
    if (rc) return rc;
  }
  if (p->posndx < ndx) {
    before_start(cb, p);
    return TVX_E_FAIL;
  }
  int rc;
  do {
    rc = step_prev(cb, p);
  } while (rc == 0 && fragment_number(p->dbyte) != 0);
  if (rc == TVX_E_FAIL || (rc == 0 && p->posndx != ndx)) {
    // Before the index's first entry; an entry of a smaller index is
    // never delivered.
    before_start(cb, p);
    return TVX_E_FAIL;
  }
  if (rc) return rc;
  return deliver(cb, ndx, data, size);
}

int getcur_in_access(ControlBlock* cb) {
  const int ndx = cb->ndx;
  void* data = cb->dataptr;
  const int size = cb->datalen;
  PositionRecord* p = position_of(cb, ndx);
  if (p->posndx != ndx || p->deleted) {
    // The contents stay: a later step still knows where the entry was.
    uint8_t keep[sizeof(PositionRecord)];
    std::memcpy(keep, p, sizeof keep);
    clear_current(cb, p);
    std::memcpy(p, keep, sizeof keep);
    return TVX_E_FAIL;
  }
  if (needs_refind(cb, p)) {
    uint8_t key[kKeyBufferSize];
    const uint32_t rcval = p->rcval;
    p->stale = 0;
    p->orphan = 0;
    seek_position_contents(cb, p, key);
    cb->refind = 1;
    int rc = _cfind(cb);
    cb->refind = 0;
    if (cb->keyptr == key) cb->keyptr = cb->curentry;
    if (rc > 0 || rc == TVX_E_FAIL) {
      p = position_of(cb, ndx);
      std::memcpy(p->curkey, key, kPositionKeySize);
      p->rcval = rcval;
      rc = TVX_E_NOCURRENT;
    }
    return rc;
  }
  const int rc = reload_current(cb, p);
  if (rc) return rc;
  return deliver(cb, ndx, data, size);
}

int first_in_access(ControlBlock* cb) {
  cb->rcval = 0;
  cb->findmode = -1;
  cb->keyptr = g_empty_key;
  cb->keyorder = kHostOrder;
  const int rc = find_in_access(cb);
  cb->findmode = 0;
  return rc < 0 ? rc : 0;
}

int last_in_access(ControlBlock* cb) {
  const int ndx = cb->ndx;
  release_record_lock_if_held(cb, ndx);
  void* data = cb->dataptr;
  const int size = cb->datalen;
  cb->keyptr = g_empty_key;
  cb->keyorder = kHostOrder;
  cb->findmode = 1;
  const int rc = locate_and_load(cb, ndx, 0, 0);
  cb->findmode = 0;
  cb->dataptr = data;
  cb->datalen = size;
  cb->ndx = ndx;
  if (rc < TVX_E_FAIL) return rc;
  // The position was taken within this access: nothing to re-find.
  position_of(cb, ndx)->stale = 0;
  return prev_in_access(cb);
}

using AccessWork = int (*)(ControlBlock*);

int read_call(ControlBlock* cb, AccessWork work) {
  CallStart c(cb);
  if (c.index(cb->ndx).read_access().stopped()) return c.result();
  return end_read_call(cb, work(cb));
}

void set_args(ControlBlock* cb, int ndx, void* data, int datalen) {
  cb->ndx = ndx;
  cb->dataptr = data;
  cb->datalen = datalen;
}

}  // namespace
}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL _cfind(ControlBlock* cb) { return read_call(cb, find_in_access); }
extern "C" TVX_API int TVX_CALL _cfirst(ControlBlock* cb) { return read_call(cb, first_in_access); }
extern "C" TVX_API int TVX_CALL _clast(ControlBlock* cb) { return read_call(cb, last_in_access); }
extern "C" TVX_API int TVX_CALL _cnext(ControlBlock* cb) { return read_call(cb, next_in_access); }
extern "C" TVX_API int TVX_CALL _cprev(ControlBlock* cb) { return read_call(cb, prev_in_access); }
extern "C" TVX_API int TVX_CALL _cgetcur(ControlBlock* cb) { return read_call(cb, getcur_in_access); }

extern "C" TVX_API int TVX_CALL cfind(ControlBlock* cb, int ndx, void* key, uint32_t rcval, void* data, int datalen) {
  if (!block_open(cb)) return TVX_E_NOTOPEN;
  set_args(cb, ndx, data, datalen);
  cb->keyptr = key;
  cb->rcval = rcval;
  cb->keyorder = kHostOrder;
  return _cfind(cb);
}

#define TVX_STEP_CALL(name, underscore)                                                   \
  extern "C" TVX_API int TVX_CALL name(ControlBlock* cb, int ndx, void* data, int datalen) { \
    if (!block_open(cb)) return TVX_E_NOTOPEN;                                            \
    set_args(cb, ndx, data, datalen);                                                     \
    return underscore(cb);                                                                \
  }
TVX_STEP_CALL(cfirst, _cfirst)
TVX_STEP_CALL(clast, _clast)
TVX_STEP_CALL(cnext, _cnext)
TVX_STEP_CALL(cprev, _cprev)
TVX_STEP_CALL(cgetcur, _cgetcur)
#undef TVX_STEP_CALL
