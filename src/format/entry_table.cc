/*
 * Walks a node's entries from length byte to length byte, recording offsets, then optionally
 * checks the string keys through them. The second pass depends on the first having accepted the
 * node.
 */
#include "format/entry_table.h"

#include "format/file_header.h"
#include "format/indexes.h"
#include "format/keys.h"

namespace tvx {

void collect_entry_table(const uint8_t* n, EntryTable* t) {
  const NodeHeader* h = reinterpret_cast<const NodeHeader*>(n);
  // Stays -1 through every early return, so a partly filled table never passes as usable.
  t->count = -1;
  t->strings_ok = false;
  if (h->level < 0 || h->count < 0 || h->count > kMaxEntries || h->free < 0 || h->free > kEmptyNodeFree) return;
  const int used_end = static_cast<int>(kNodeSize) - h->free;
  const int min_len = h->level == 0 ? kLeafOverhead : kBranchOverhead;
  const int count = h->count;
  uint16_t* off = t->off;
  int p = kNodeHeaderSize;
  for (int i = 0; i < count; i++) {
    if (p >= used_end) return;
    const int len = n[p];
    // An entry that fits holds at least its length and index bytes.
    if (len < min_len || p + len + 1 > used_end) return;
    const int ndx = n[p + 1];
    if (ndx < kMinIndex || ndx > kMaxIndex) return;
    off[i] = static_cast<uint16_t>(p);
    // The length byte does not count itself: an entry at 18 with length 20 puts the next at 39.
    p += len + 1;
  }
  // With count 0 this demands that free cover everything behind the header.
  if (p != used_end) return;
  off[count] = static_cast<uint16_t>(p);
  t->count = count;
}

void check_string_keys(const ControlBlock* cb, const uint8_t* n, EntryTable* t) {
  t->strings_ok = false;
  if (!cb || t->count < 0) return;
  const bool branch = reinterpret_cast<const NodeHeader*>(n)->level > 0;
  const int overhead = branch ? kBranchOverhead : kLeafOverhead;
  for (int i = 0; i < t->count; i++) {
    const uint8_t* e = n + t->off[i];
    // The subscript is in range because collect_entry_table() refused other index numbers.
    if (key_code(cb->keytypes[e[offsetof(EntryHeader, ndx)]]) != TVX_KEY_STRING) continue;
    const int avail = e[0] - overhead;
    const int len = bounded_string_length(e + kEntryKeyOffset, avail);
    if (len < 0 || (branch && len != avail)) return;
  }
  // Also reached when the node has no string keys or no entries.
  t->strings_ok = true;
}

}  // namespace tvx
