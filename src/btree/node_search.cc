#include "btree/node_search.h"

#include "btree/entry.h"
#include "btree/node_table.h"
#include "btree/tree_io.h"
#include "indexfile/keys.h"

namespace tvx {
namespace {

inline int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The binary search both node searches share: the first entry not smaller
// than the sought one (`count` when all are smaller).  `settled` tells
// whether cmpkey/cmpfull already describe the chosen entry.
int first_not_smaller(ControlBlock* cb, const uint8_t* node, const EntryTable& t, bool branch, const SoughtEntry& s,
                      bool* damaged, bool* settled) {
  int lo = 0, hi = t.count - 1, mid = hi;
  *settled = true;
  for (;;) {
    const int c = compare_entry(cb, node + t.off[mid], branch, s, damaged);
    if (c == 0 || *damaged) break;
    if (c < 0) {
      if (hi == mid) {
        *settled = false;
        return mid + 1;
      }
      lo = mid + 1;
    } else {
      if (lo == mid) break;
      hi = mid - 1;
    }
    mid = (lo + hi) / 2;
  }
  return mid;
}

}  // namespace

int compare_entry(ControlBlock* cb, const uint8_t* e, bool branch, const SoughtEntry& s, bool* damaged) {
  const int endx = (e && e[0]) ? e[offsetof(EntryHeader, ndx)] : 0;
  if (endx != s.ndx) {
    const int r = endx < s.ndx ? -1 : 1;
    cb->cmpkey = cb->cmpfull = r;
    return r;
  }
  int kc;
  if (cb->findmode < 0) {
    kc = 1;
  } else if (cb->findmode > 0) {
    kc = -1;
  } else {
    const int n = stored_key_length(cb, e, branch);
    if (n < 0) {
      *damaged = true;
      cb->cmpkey = cb->cmpfull = 1;
      return 1;
    }
    uint8_t buf[kKeyBufferSize];
    const uint8_t* key = host_order_key(cb, endx, e + kEntryKeyOffset, n, file_order(cb), buf);
    kc = compare_keys(cb, endx, cb->keytypes[endx], key, s.key);
  }
  cb->cmpkey = kc;
  int full = sign_of(kc);
  if (!full) {
    full = sign_of(static_cast<int32_t>(entry_rcval(e, file_order(cb)) - s.rcval));
    if (!full) full = sign_of(fragment_number(e[offsetof(EntryHeader, dbyte)]) - fragment_number(s.fbyte));
  }
  cb->cmpfull = full;
  return full;
}

int32_t branch_search(ControlBlock* cb, NodeImage* img, const SoughtEntry& s, uint32_t* node) {
  // A sibling walk longer than the file's node count can only be a loop.
  for (uint32_t hops = 0; hops <= cb->nodesize; hops++) {
    const NodeHeader* h = img->header();
    const EntryTable& t = entry_table(img);
    if (t.count < 0 || h->level < 1) return -1;
    if (t.count == 0) return static_cast<int32_t>(h->child0) < 0 ? -1 : static_cast<int32_t>(h->child0);
    bool damaged = false, settled;
    const int mid = first_not_smaller(cb, img->node, t, true, s, &damaged, &settled);
    if (damaged) return -1;
    if (mid == t.count && h->rightsib != kNoNode) {
      const int16_t level = h->level;
      const uint32_t right = h->rightsib;
      if (read_tree_node(cb, img, right) != 0 || img->header()->level != level) return -1;
      *node = right;
      continue;
    }
    if (mid < t.count) cb->foundndx = img->node[t.off[mid] + offsetof(EntryHeader, ndx)];
    const int32_t child =
        mid == 0 ? static_cast<int32_t>(h->child0) : child_of_entry(cb, img->node + t.off[mid - 1]);
    return child < 0 ? -1 : child;
  }
  return -1;
}

bool leaf_search(ControlBlock* cb, NodeImage* img, const SoughtEntry& s, LeafSlot* out) {
  const EntryTable& t = entry_table(img);
  if (t.count < 0 || img->header()->level != 0) return false;
  if (t.count == 0) {
    cb->cmpfull = cb->cmpkey = 1;
    out->slot = 0;
    out->entry = img->node + kNodeHeaderSize;
    return true;
  }
  bool damaged = false, settled;
  int mid = first_not_smaller(cb, img->node, t, false, s, &damaged, &settled);
  if (!settled && !damaged)
    compare_entry(cb, mid < t.count ? img->node + t.off[mid] : nullptr, false, s, &damaged);
  if (damaged) return false;
  out->slot = mid;
  out->entry = img->node + t.off[mid];
  return true;
}

}  // namespace tvx
