#include "maint/convert.h"

#include <cstring>

#include "btree/btree.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "indexfile/header.h"
#include "indexfile/lifecycle.h"
#include "maint/old_format.h"
#include "multiuser/access.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

namespace old = old_format;

// Key characters an entry may carry: the key and its NUL must stay below
// the present format's key limit.
constexpr int kMaxKeyChars = kKeyLimit - 2;

struct Tally {
  int converted = 0;
  int refused = 0;
  int skipped = 0;
};

// One old leaf entry as it will be stored.
struct OldEntry {
  int ndx;
  const uint8_t* key;  // K characters and the NUL
  int keylen;          // K + 1
  uint32_t rcval;
  uint8_t fbyte;
  const uint8_t* data;
  int datalen;
};

// Reads the entry at `off` of `node`: true when it can be used.  *next is
// where the following entry starts; beyond the node when this one runs
// past it (nothing more of the node can be found).
bool read_entry(const uint8_t* node, uint32_t off, OldEntry* e, uint32_t* next) {
  if (off >= old::kNodeSize) {
    *next = old::kNodeSize + 1;
    return false;
  }
  const int length = node[off];
  *next = off + 1 + static_cast<uint32_t>(length);
  if (*next > old::kNodeSize) return false;
  if (length < old::kEntryOverhead) return false;
  e->ndx = node[off + old::kEntryNdx];
  if (!index_in_range(e->ndx)) return false;
  e->key = node + off + old::kEntryKey;
  // The NUL must leave room for the record value and the fragment byte.
  const int room = length - (old::kEntryOverhead - 1);
  const void* nul = std::memchr(e->key, 0, static_cast<size_t>(room));
  if (!nul) return false;
  const int chars = static_cast<int>(static_cast<const uint8_t*>(nul) - e->key);
  if (chars > kMaxKeyChars) return false;
  const uint8_t* after = e->key + chars;
  e->keylen = chars + 1;
  std::memcpy(&e->rcval, after + old::kAfterKeyRcval, sizeof e->rcval);
  e->fbyte = after[old::kAfterKeyFbyte];
  e->data = after + old::kAfterKeyData;
  e->datalen = length - chars - old::kEntryOverhead;
  return true;
}

// Stores one old entry in the new file as one leaf entry.  An entry equal
// in index, key, record value and fragment number to one stored before (a
// torn split of the old file) replaces it, so that it is there once.
int store_entry(ControlBlock* cb, const OldEntry& e) {
  uint8_t entry[kKeyBufferSize];
  make_leaf_entry(cb, entry, e.ndx, e.key, e.keylen, e.rcval, e.fbyte, e.data, e.datalen);
  return tree_put_back(cb, entry);
}

// Converts the entries of one old node (a node of another level has none
// to convert): 0, or a failure of the new file.  *damaged tells of an entry
// or node left out.
int convert_node(ControlBlock* cb, const uint8_t* node, Tally* tally, bool* damaged) {
  old::NodeHeader h;
  std::memcpy(&h, node, sizeof h);
  if (h.level != 0) return 0;
  if (h.count < 0 || h.count > old::kMaxEntries) {
    *damaged = true;
    return 0;
  }
  uint32_t off = old::kEntriesOffset;
  for (int i = 0; i < h.count && off <= old::kNodeSize; i++) {
    OldEntry e;
    uint32_t next = 0;
    if (!read_entry(node, off, &e, &next)) {
      tally->refused++;
      *damaged = true;
    } else if (e.ndx == kLockIndex) {
      tally->skipped++;
    } else {
      if (const int rc = store_entry(cb, e)) return rc;
      tally->converted++;
    }
    off = next;
  }
  return 0;
}

// The conversion proper, inside one write access on the new file.
int convert(ControlBlock* oldcb, ControlBlock* cb, TvxConvertFn progress) {
  int rc = begin_write_access(cb);
  if (rc) return rc;
  Tally tally;
  bool damaged = false;
  uint8_t node[old::kNodeSize];  // the call's own: no state outlives it
  for (uint32_t k = 0; rc == 0 && k < old::kMaxNodes; k++) {
    // A node cut short is the end of the file; a read that fails is no
    // end, and converting only what came before would pass for success.
    rc = fa_read_at(oldcb, k, old::kNodeSize, old::kFirstNodeOffset, node, old::kNodeSize);
    if (rc == TVX_E_SHORTREAD) {
      rc = 0;
      break;
    }
    if (rc) break;
    rc = convert_node(cb, node, &tally, &damaged);
    if (rc == 0 && progress) rc = progress(cb, static_cast<int>(k), tally.converted, tally.refused, tally.skipped);
  }
  if (rc == 0) {
    old::Header h;
    rc = fa_read_at(oldcb, 0, 0, 0, &h, sizeof h);
    if (rc == 0) {
      cb->nextrec = h.nextrec;
      rc = header_value_changed(cb);
    }
  }
  if (rc == 0 && damaged) rc = TVX_E_NODE;
  return end_write_access_with(cb, rc);
}

}  // namespace

int convert_file(const char* oldname, const char* newname, TvxConvertFn progress) {
  if (!oldname) return TVX_E_CONV_OPEN;
  ControlBlock oldcb;
  std::memset(&oldcb, 0, sizeof oldcb);
  oldcb.fhandle = kNoFile;
  if (fa_open_exclusive(&oldcb, oldname, TVX_ACCESS_READ) == kNoFile) return TVX_E_CONV_OPEN;
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  if (create_file(&cb, newname, TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, nullptr) != 0) {
    fa_close(&oldcb);
    return TVX_E_CONV_CREATE;
  }
  // Bulk work: nodes reach the disk when the cache gives them up and at
  // the close, not at every insert.  The old file is the way back.
  set_write_policy(&cb, TVX_POLICY_LAZY);
  int rc = convert(&oldcb, &cb, progress);
  const int closed = close_file(&cb);
  if (block_open(&cb)) {
    // The close failed, and the block ends with this call: nothing of it
    // (cached nodes, positions) may outlive it.
    close_image(&cb);
    tree_free_positions(&cb);
    set_block_tag(&cb, kStateClosed);
  }
  if (rc == 0) rc = closed;
  fa_close(&oldcb);
  return rc;
}

}  // namespace tvx
