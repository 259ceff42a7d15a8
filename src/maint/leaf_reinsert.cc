#include "maint/leaf_reinsert.h"

#include "btree/btree.h"
#include "format/entry.h"
#include "format/file_header.h"
#include "format/indexes.h"
#include "format/node_format.h"

namespace tvx {

int reinsert_leaf(ControlBlock* dst, const uint8_t* node) {
  const NodeHeader* h = reinterpret_cast<const NodeHeader*>(node);
  if (h->count > kMaxEntries) return TVX_E_NODE;
  uint32_t at = kNodeHeaderSize;
  for (int i = 0; i < h->count; i++) {
    if (at >= kNodeSize) return TVX_E_NODE;
    const uint8_t* e = node + at;
    if (at + static_cast<uint32_t>(entry_size(e)) > kNodeSize) return TVX_E_NODE;
    const int ndx = e[offsetof(EntryHeader, ndx)];
    if (!index_in_range(ndx) || e[0] == 0) return TVX_E_NODE;
    // The key by the new file's key type, inside the entry; what follows it
    // is the fragment, and the two fit the room of one entry.
    const int keylen = stored_key_length(dst, e, false);
    if (keylen < 0 || keylen >= kKeyLimit || fragment_length(e, keylen) < 0 ||
        fragment_length(e, keylen) > kEntryRoom - keylen)
      return TVX_E_NODE;
    if (ndx != kRollbackIndex && ndx != kLockIndex) {
      if (const int rc = tree_put_back(dst, e)) return rc;
    }
    at += static_cast<uint32_t>(entry_size(e));
  }
  return 0;
}

}  // namespace tvx
