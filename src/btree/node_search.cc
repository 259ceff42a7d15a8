#include "btree/node_search.h"

#include <cstring>

#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/keys.h"

namespace tvx {
namespace {

inline int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The string key (type 0) stored at p, which may use `avail` bytes, against
// the sought key q of qlen bytes: stored_key_length and compare_keys in one
// pass, with the very result compare_keys gives.  False when the stored key
// does not fit (no terminator inside `avail`; a branch key must fill it).
// The first `start` bytes are known to equal q's (a sorted node: every key
// between two keys shares the prefix both share with q); *same receives
// the number of leading bytes equal to q's.
// With `checked` the stored key is known to fit (check_string_keys).
inline bool compare_stored_string(const uint8_t* p, int avail, bool branch, bool checked, const uint8_t* q, int qlen,
                                  int start, int* kc, int* same) {
  // While p follows q it holds no terminator before q's own.
  const int lim = avail < qlen ? avail : qlen;
  int i = start < lim ? start : lim;
  if constexpr (kLittleEndianHost) {
    for (; i + 4 <= lim; i += 4) {
      const uint32_t x = word_at(p + i) ^ word_at(q + i);
      if (x) {
        i += first_marked_byte(x);
        goto differ;
      }
    }
  }
  while (i < lim && p[i] == q[i]) i++;
differ:
  *same = i;
  int n;
  if (i == lim) {
    if (lim < qlen) return false;  // p ran out of room before its terminator
    n = qlen;
    *kc = 0;
  } else {
    *kc = static_cast<int>(p[i]) - static_cast<int>(q[i]);  // compare_strings at the first difference
    if (checked) return true;
    n = i;
    if (p[i]) {
      const int rest = bounded_string_length(p + i + 1, avail - i - 1);
      if (rest < 0) return false;
      n += rest;
    }
    n++;  // the terminator
  }
  return !branch || n == avail;
}

// Entries of the sought index compare as strings in one pass: a plain
// find on a string index with a nonempty key.
inline bool string_search(const ControlBlock* cb, const SoughtEntry& s) {
  return cb->findmode == 0 && s.keylen > 0 && s.ndx >= kMinIndex && s.ndx <= kMaxIndex &&
         key_code(cb->keytypes[s.ndx]) == TVX_KEY_STRING;
}

// compare_entry, inlined into the binary search that runs it most; `start`
// and *same as in compare_stored_string (*same is 0 unless the keys were
// compared as strings).
// `strings` is string_search(cb, s), decided once per search.
[[gnu::always_inline]] inline int compare_one(ControlBlock* cb, const uint8_t* e, bool branch, const SoughtEntry& s,
                                              bool strings, bool checked, int start, int* same,
                                              bool* damaged) {
  *same = 0;
  const int endx = (e && e[0]) ? e[offsetof(EntryHeader, ndx)] : 0;
  if (endx != s.ndx) {
    const int r = endx < s.ndx ? -1 : 1;
    cb->cmpkey = cb->cmpfull = r;
    return r;
  }
  int kc;
  if (strings) {
    const int avail = e[0] - (branch ? kBranchOverhead : kLeafOverhead);
    if (!compare_stored_string(e + kEntryKeyOffset, avail, branch, checked, s.key, s.keylen, start, &kc, same)) {
      *damaged = true;
      cb->cmpkey = cb->cmpfull = 1;
      return 1;
    }
  } else if (cb->findmode < 0) {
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

// The binary search both node searches share: the first entry not smaller
// than the sought one (`count` when all are smaller).  `settled` tells
// whether cmpkey/cmpfull already describe the chosen entry.  String keys
// skip the prefix that the entries bounding the range share with the
// sought key.
int first_not_smaller(ControlBlock* cb, const uint8_t* node, const EntryTable& t, bool branch, const SoughtEntry& s,
                      bool* damaged, bool* settled) {
  int lo = 0, hi = t.count - 1, mid = hi;
  int same_lo = 0, same_hi = 0;  // prefixes shared with the entries just outside lo..hi
  const bool strings = string_search(cb, s);
  *settled = true;
  for (;;) {
    // A node in the cache is mostly out of the processor's caches, and each
    // probe waits for the last: the two entries the next probe may take
    // are fetched while this one compares.
    if (lo < hi) {
      __builtin_prefetch(node + t.off[(lo + mid - 1) / 2]);
      __builtin_prefetch(node + t.off[(mid + 1 + hi) / 2]);
    }
    int same;
    const int c =
        compare_one(cb, node + t.off[mid], branch, s, strings, t.strings_ok, same_lo < same_hi ? same_lo : same_hi,
                    &same, damaged);
    if (c == 0 || *damaged) break;
    if (c < 0) {
      if (hi == mid) {
        *settled = false;
        return mid + 1;
      }
      lo = mid + 1;
      same_lo = same;
    } else {
      if (lo == mid) break;
      hi = mid - 1;
      same_hi = same;
    }
    mid = (lo + hi) / 2;
  }
  return mid;
}

}  // namespace

int compare_entry(ControlBlock* cb, const uint8_t* e, bool branch, const SoughtEntry& s, bool* damaged) {
  int same;
  return compare_one(cb, e, branch, s, string_search(cb, s), false, 0, &same, damaged);
}

int32_t branch_search(ControlBlock* cb, NodeImage* img, NodeView* v, const SoughtEntry& s, uint32_t* node) {
  // A sibling walk longer than the file's node count can only be a loop.
  for (uint32_t hops = 0; hops <= cb->nodesize; hops++) {
    const uint8_t* bytes = v->node;
    const NodeHeader* h = reinterpret_cast<const NodeHeader*>(bytes);
    const EntryTable& t = cache_view_table(img, *v);
    if (t.count < 0 || h->level < 1) return -1;
    if (t.count == 0) return static_cast<int32_t>(h->child0) < 0 ? -1 : static_cast<int32_t>(h->child0);
    bool damaged = false, settled;
    const int mid = first_not_smaller(cb, bytes, t, true, s, &damaged, &settled);
    if (damaged) return -1;
    if (mid == t.count && h->rightsib != kNoNode) {
      const int16_t level = h->level;
      const uint32_t right = h->rightsib;
      if (read_tree_view(cb, img, right, true, v) != 0 ||
          reinterpret_cast<const NodeHeader*>(v->node)->level != level)
        return -1;
      *node = right;
      continue;
    }
    if (mid < t.count) cb->foundndx = bytes[t.off[mid] + offsetof(EntryHeader, ndx)];
    const int32_t child = mid == 0 ? static_cast<int32_t>(h->child0) : child_of_entry(cb, bytes + t.off[mid - 1]);
    if (child < 0) return -1;
    v->child_hint = cache_child_hint(*v, mid);
    return child;
  }
  return -1;
}

bool leaf_search(ControlBlock* cb, NodeImage* img, const SoughtEntry& s, LeafSlot* out) {
  // The search image's bytes may lie in the slot it stands for.
  const uint8_t* node = img == &g_search_image ? search_node() : img->node;
  const EntryTable& t = entry_table(img);
  if (t.count < 0 || reinterpret_cast<const NodeHeader*>(node)->level != 0) return false;
  if (t.count == 0) {
    cb->cmpfull = cb->cmpkey = 1;
    out->slot = 0;
    out->entry = node + kNodeHeaderSize;
    return true;
  }
  bool damaged = false, settled;
  int mid = first_not_smaller(cb, node, t, false, s, &damaged, &settled);
  if (!settled && !damaged)
    compare_entry(cb, mid < t.count ? node + t.off[mid] : nullptr, false, s, &damaged);
  if (damaged) return false;
  out->slot = mid;
  out->entry = node + t.off[mid];
  return true;
}

}  // namespace tvx
