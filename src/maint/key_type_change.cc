#include "maint/key_type_change.h"

#include <cstring>

#include "btree/btree.h"
#include "btree/position.h"
#include "format/control_block.h"
#include "format/indexes.h"
#include "format/keys.h"
#include "indexfile/header.h"
#include "multiuser/access.h"
#include "multiuser/caller_entry.h"

namespace tvx {
namespace {

constexpr int kMaxDescriptors = 52;
constexpr int kMaxKeyType = 20;

// Types 11..15 have no keys.
bool known_key_type(int type) { return type <= kMaxKeyType && (type < 11 || type > 15); }

// 0 when index `ndx` holds no entry, -36 when it holds one, or the read's
// failure.  The index's position and the caller's entry stay as they were.
int index_empty(ControlBlock* cb, int ndx) {
  const CallerEntry keep(cb);
  PositionRecord saved;
  const PositionRecord* had = existing_position(cb, ndx);
  if (had) saved = *had;
  TreeCall c;
  c.ndx = ndx;
  const int rc = tree_first(cb, c);
  if (had)
    *position_of(cb, ndx) = saved;
  else
    tree_free_position(cb, ndx);
  if (rc == TVX_E_FAIL) return 0;
  return rc == 0 ? TVX_E_NDXNOTEMPTY : rc;
}

// Checks each descriptor against the file as the block sees it now, in
// list order: 0 (*changes: some type differs), or the first failure.
int check_list(ControlBlock* cb, const TvxKeyDesc* kd, bool* changes) {
  *changes = false;
  for (int i = 0; i < kMaxDescriptors && kd[i].ndx != 0; i++) {
    const int ndx = kd[i].ndx, type = kd[i].keytype;
    if (ndx > kMaxUserIndex) return TVX_E_NDXRESERVED;
    if (!known_key_type(type)) return TVX_E_KEYTYPE;
    if (type != cb->keytypes[ndx]) {
      if (const int rc = index_empty(cb, ndx)) return rc;
      *changes = true;
    }
    const TvxSegment* seg = static_cast<const TvxSegment*>(kd[i].segtab);
    if (type == TVX_KEY_COMPOUND && !seg) return TVX_E_SEGTABLE;
    if (const int rc = check_segment_table(seg)) return rc;
  }
  return 0;
}

// Inside write access: the list checked again (another opener may have
// changed the file since the read) and the new types into the header.
int apply_list(ControlBlock* cb, const TvxKeyDesc* kd) {
  bool changes = false;
  int rc = check_list(cb, kd, &changes);
  if (rc || !changes) return rc;
  uint8_t before[sizeof cb->keytypes];
  std::memcpy(before, cb->keytypes, sizeof before);
  for (int i = 0; i < kMaxDescriptors && kd[i].ndx != 0; i++) cb->keytypes[kd[i].ndx] = kd[i].keytype;
  rc = header_value_changed(cb);
  // A header not written keeps the types the file has.
  if (rc) std::memcpy(cb->keytypes, before, sizeof before);
  return rc;
}

}  // namespace

int change_key_types(ControlBlock* cb, const TvxKeyDesc* kd) {
  if (!kd) return set_status(cb, TVX_E_KEYTYPE);
  bool changes = false;
  int rc = begin_read(cb);
  if (rc) return set_status(cb, rc);
  rc = check_list(cb, kd, &changes);
  if (const int e = end_read(cb)) rc = e;
  if (rc == 0 && changes) {
    if (cb->readonly == TVX_ACCESS_READ) return set_status(cb, TVX_E_READONLY);
    rc = begin_write_access(cb);
    if (rc) return set_status(cb, rc);
    rc = apply_list(cb, kd);
    if (const int e = end_write_access(cb)) rc = e;
  }
  if (rc == 0)
    for (int i = 0; i < kMaxDescriptors && kd[i].ndx != 0; i++) cb->segtabs[kd[i].ndx] = kd[i].segtab;
  return set_status(cb, rc);
}

}  // namespace tvx
