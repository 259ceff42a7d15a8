#include "btree/gather.h"

#include <cstring>

#include "btree/locate.h"
#include "btree/position.h"
#include "btree/step.h"
#include "format/entry.h"

namespace tvx {
namespace {

// The entry after the one at walk->slot of the leaf in the search image,
// following the leaves to the right; null at the end or on damage (*rc).
const uint8_t* following_entry(ControlBlock* cb, PositionRecord* walk, int* rc) {
  if (const uint8_t* e = leaf_entry(walk->slot + 1)) {
    walk->slot++;
    return e;
  }
  const int found = enter_right_leaf(cb, walk);
  if (found < 0) *rc = found;
  return found > 0 ? leaf_entry(walk->slot) : nullptr;
}

// The data of entry e (stored key length `keylen`), the current entry of
// position `at`, whose leaf the search image holds.
int gather_from(ControlBlock* cb, TreeCall& c, const PositionRecord* at, const uint8_t* e, int keylen, void* buf,
                int size) {
  int rc = 0;
  const int first = fragment_length(e, keylen);
  if (!buf || size <= 0 || first == 0) {
    c.datalen = 0;
    cb->retlen = 0;
    return 0;
  }
  const uint8_t dbyte0 = e[offsetof(EntryHeader, dbyte)];
  if (fragment_number(dbyte0) == 0 && last_fragment(dbyte0)) {
    // The whole data in one entry: nothing to walk.
    const int n = first < size ? first : size;
    std::memcpy(buf, e + kEntryKeyOffset + keylen, static_cast<size_t>(n));
    c.datalen = n;
    cb->retlen = static_cast<uint32_t>(first);
    return 0;
  }
  PositionRecord walk = *at;
  uint8_t head[kKeyBufferSize];  // ndx, dbyte, rcval and key of the first fragment
  const int head_len = kEntryKeyOffset + keylen;
  std::memcpy(head, e, static_cast<size_t>(head_len));
  uint8_t* out = static_cast<uint8_t*>(buf);
  bool incomplete = fragment_number(e[offsetof(EntryHeader, dbyte)]) != 0;
  int total = 0;
  for (int pieces = 0; e && pieces < kMaxFragments; pieces++) {
    const int frag = fragment_length(e, keylen);
    if (total < size) {
      const int n = frag < size - total ? frag : size - total;
      std::memcpy(out + total, e + head_len, static_cast<size_t>(n));
    }
    total += frag;
    const uint8_t dbyte = e[offsetof(EntryHeader, dbyte)];
    if (last_fragment(dbyte)) break;
    e = following_entry(cb, &walk, &rc);
    if (rc) return rc;
    const bool same = e && same_record(cb, e, head, keylen);
    if (!same || fragment_number(e[offsetof(EntryHeader, dbyte)]) != fragment_number(dbyte) + 1) {
      incomplete = true;
      break;
    }
  }
  c.datalen = total <= size ? total : size;
  cb->retlen = static_cast<uint32_t>(total);
  return incomplete ? TVX_E_FRAGMENTS : 0;
}

}  // namespace

int gather_data(ControlBlock* cb, TreeCall& c, int ndx, void* buf, int size) {
  cb->findmode = 0;
  const PositionRecord* at = position_of(cb, ndx);
  const int rc = read_position_leaf(cb, at);
  if (rc) return rc;
  const uint8_t* e = leaf_entry(at->slot);
  const int keylen = e ? stored_key_length(cb, e, false) : -1;
  if (keylen < 0) return TVX_E_NODE;
  return gather_from(cb, c, at, e, keylen, buf, size);
}

int gather_landed(ControlBlock* cb, TreeCall& c, int ndx, const Landing& at, void* buf, int size) {
  cb->findmode = 0;
  return gather_from(cb, c, position_of(cb, ndx), at.entry, at.keylen, buf, size);
}

}  // namespace tvx
