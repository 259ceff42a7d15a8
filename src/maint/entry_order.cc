#include "maint/entry_order.h"

#include <cstring>

#include "format/byteorder.h"
#include "format/keys.h"

namespace tvx {
namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

EntryOrder::EntryOrder(const ControlBlock* cb) : keys_(new ControlBlock), order_(file_order(cb)) {
  std::memset(keys_.get(), 0, sizeof(ControlBlock));
  std::memcpy(keys_->keytypes, cb->keytypes, sizeof cb->keytypes);
  std::memcpy(keys_->segtabs, cb->segtabs, sizeof cb->segtabs);
  std::memcpy(keys_->byteorder, cb->byteorder, sizeof cb->byteorder);
}

int EntryOrder::compare(const StoredEntry& a, const StoredEntry& b) {
  if (a.ndx() != b.ndx()) return a.ndx() < b.ndx() ? -1 : 1;
  const int ndx = a.ndx();
  const int type = keys_->keytypes[ndx];
  int c;
  if (key_code(type) == TVX_KEY_COMPOUND && !segment_table(keys_.get(), ndx)) {
    // Without the table only equality can be told; unequal keys count as
    // standing in order.
    if (a.keylen != b.keylen || std::memcmp(a.key(), b.key(), a.keylen) != 0) return kUnknown;
    c = 0;
  } else {
    uint8_t ka[kKeyBufferSize], kb[kKeyBufferSize];
    const uint8_t* ha = host_order_key(keys_.get(), ndx, a.key(), a.keylen, order_, ka);
    const uint8_t* hb = host_order_key(keys_.get(), ndx, b.key(), b.keylen, order_, kb);
    c = sign(compare_keys(keys_.get(), ndx, type, ha, hb));
  }
  if (c) return c;
  const int32_t d = static_cast<int32_t>(entry_rcval(a.e, order_) - entry_rcval(b.e, order_));
  if (d) return d < 0 ? -1 : 1;
  return sign(fragment_number(a.dbyte()) - fragment_number(b.dbyte()));
}

void PreviousEntry::accept(const StoredEntry& s) {
  any_ = true;
  keylen_ = s.keylen;
  // The prefix up to the key's end is all a comparison reads.
  std::memcpy(bytes_, s.e, kEntryKeyOffset + s.keylen);
}

int PreviousEntry::test(EntryOrder& order, const StoredEntry& s) const {
  const bool first = fragment_number(s.dbyte()) == 0;
  if (!any_) return first ? 0 : kFindFragments;
  const StoredEntry p{bytes_, keylen_};
  // Same index, key and record value: the next fragment of an open chain.
  StoredEntry p0 = p;
  uint8_t head[kKeyBufferSize];
  std::memcpy(head, bytes_, kEntryKeyOffset + keylen_);
  head[2] = s.dbyte();
  p0.e = head;
  const int same = order.compare(s, p0);  // equal but for the fragment byte; kUnknown counts as above
  if (same < 0) return kFindOrder;
  if (same > 0) return chain_open() || !first ? kFindFragments : 0;
  if (!chain_open()) return kFindFragments;
  return fragment_number(s.dbyte()) == fragment_number(bytes_[2]) + 1 ? 0 : kFindFragments;
}

}  // namespace tvx
