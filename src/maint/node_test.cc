/*
 * Checks one node in a single forward pass, header words first because they bound the entry loop,
 * and records each entry's offset and key length as it passes. The first failure ends the test
 * with its finding code.
 */
#include "maint/node_test.h"

#include "format/entry.h"
#include "format/file_header.h"
#include "format/indexes.h"

namespace tvx {

int test_node(const ControlBlock* cb, const uint8_t* node, bool branch, NodeEntries* out) {
  const NodeHeader* h = reinterpret_cast<const NodeHeader*>(node);
  if (h->free < 0 || h->free > kEmptyNodeFree) return kFindFree;
  if (h->count < 0 || h->count > kMaxEntries) return kFindCount;
  const int32_t right = static_cast<int32_t>(h->rightsib), left = static_cast<int32_t>(h->leftsib);
  // Both links at -1 pass: that is a node without siblings.
  if (h->level >= 0 && right != -1 && right == left) return kFindLinksEqual;
  if (right < -1) return kFindRightLink;
  if (left < -1) return kFindLeftLink;

  // With free 2030 this is 18, the header's end, so only a count of 0 passes.
  const uint32_t used_end = kNodeSize - static_cast<uint32_t>(h->free);
  uint32_t off = kNodeHeaderSize;
  // Header failures return before this reset, leaving the caller's earlier results in *out; use it
  // only after a 0.
  out->count = 0;
  for (int i = 0; i < h->count; ++i) {
    // The fixed header must fit before entry_size reads the entry's bytes.
    if (off + sizeof(EntryHeader) > used_end || off + entry_size(node + off) > used_end) return kFindBounds;
    const uint8_t* e = node + off;
    const int ndx = e[offsetof(EntryHeader, ndx)];
    if (ndx < kMinIndex || ndx > kMaxIndex) return kFindIndexNumber;
    const int keylen = stored_key_length(cb, e, branch);
    if (keylen < 0 || keylen >= kKeyLimit) return kFindBounds;
    if (!branch && fragment_length(e, keylen) > kEntryRoom - keylen) return kFindBounds;
    out->offset[i] = static_cast<uint16_t>(off);
    out->keylen[i] = static_cast<uint8_t>(keylen);
    out->count = i + 1;
    off += entry_size(e);
  }
  // Catches a count too small for the used bytes.
  if (off != used_end) return kFindBounds;
  // The bytes behind the last entry are zero: a node that reached the disk
  // in part (a short or torn write) often shows only here.
  for (uint32_t b = used_end; b < kNodeSize; ++b)
    if (node[b] != 0) return kFindBounds;
  return 0;
}

}  // namespace tvx
