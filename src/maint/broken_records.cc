#include "maint/broken_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/tree_io.h"
#include "cache/node_image.h"
#include "format/entry.h"
#include "format/file_header.h"
#include "format/node_format.h"
#include "maint/tree_nodes.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

// A leaf entry to take out and the leaf the walk met it in.  The entry is
// taken out of that leaf, not looked up again: a damaged key may lie where
// no search leads.
struct BrokenEntry {
  uint32_t leaf;
  std::string bytes;
};

// The leaf entries of one record as they are met, in order.
class RecordGroup {
 public:
  // Entry e (key `keylen` long, in leaf node `leaf`) continues the group,
  // or the group is finished (its entries go to `broken` when they make no
  // whole record) and e begins the next.
  void add(uint32_t leaf, const uint8_t* e, int keylen, std::vector<BrokenEntry>* broken) {
    if (!entries_.empty() && !continues(e, keylen)) finish(broken);
    entries_.emplace_back(reinterpret_cast<const char*>(e), static_cast<size_t>(entry_size(e)));
    leaves_.push_back(leaf);
    keylen_ = keylen;
  }
  void finish(std::vector<BrokenEntry>* broken) {
    if (!whole())
      for (size_t i = 0; i < entries_.size(); i++) broken->push_back(BrokenEntry{leaves_[i], std::move(entries_[i])});
    entries_.clear();
    leaves_.clear();
  }

 private:
  bool continues(const uint8_t* e, int keylen) const {
    const uint8_t* head = reinterpret_cast<const uint8_t*>(entries_.front().data());
    return keylen == keylen_ && head[offsetof(EntryHeader, ndx)] == e[offsetof(EntryHeader, ndx)] &&
           std::memcmp(head + offsetof(EntryHeader, rcval), e + offsetof(EntryHeader, rcval), 4) == 0 &&
           std::memcmp(head + kEntryKeyOffset, e + kEntryKeyOffset, static_cast<size_t>(keylen)) == 0;
  }
  bool whole() const {
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; i++) {
      const uint8_t* e = reinterpret_cast<const uint8_t*>(entries_[i].data());
      const uint8_t dbyte = e[offsetof(EntryHeader, dbyte)];
      const bool last = i + 1 == n;
      if (fragment_number(dbyte) != static_cast<int>(i) || last_fragment(dbyte) != last) return false;
      if (!last && fragment_length(e, keylen_) != kEntryRoom - keylen_) return false;
    }
    return true;
  }
  std::vector<std::string> entries_;
  std::vector<uint32_t> leaves_;
  int keylen_ = 0;
};

int find_broken(ControlBlock* cb, uint32_t root, uint32_t height, std::vector<BrokenEntry>* broken) {
  std::vector<uint32_t> leaves;
  if (const int rc = collect_tree(cb, root, height, &leaves, true)) return rc;
  RecordGroup group;
  uint8_t node[kNodeSize];
  for (const uint32_t n : leaves) {
    if (const int rc = read_tree_node(cb, &g_spare_image, n)) return rc;
    std::memcpy(node, g_spare_image.node, kNodeSize);
    const NodeHeader* h = reinterpret_cast<const NodeHeader*>(node);
    uint32_t at = kNodeHeaderSize;
    for (int i = 0; i < h->count; i++) {
      const uint8_t* e = node + at;
      const int keylen = stored_key_length(cb, e, false);
      if (keylen < 0 || at + static_cast<uint32_t>(entry_size(e)) > kNodeSize) return TVX_E_NODE;
      group.add(n, e, keylen, broken);
      at += static_cast<uint32_t>(entry_size(e));
    }
  }
  group.finish(broken);
  return 0;
}

}  // namespace

int drop_broken_records(ControlBlock* dst) {
  int rc = begin_write_access(dst);
  if (rc) return rc;
  std::vector<BrokenEntry> broken;
  if (dst->height0 > 0) rc = find_broken(dst, dst->root0, dst->height0, &broken);
  for (uint32_t t = 1; rc == 0 && t <= kMaxTree; t++)
    if (dst->heights[t - 1] > 0) rc = find_broken(dst, dst->roots[t - 1], dst->heights[t - 1], &broken);
  // Taking an entry out of a leaf moves no other entry to another leaf.
  for (size_t i = 0; rc == 0 && i < broken.size(); i++)
    rc = tree_take_out_at(dst, broken[i].leaf, reinterpret_cast<const uint8_t*>(broken[i].bytes.data()));
  const int e = end_write_access(dst);
  return rc ? rc : e;
}

}  // namespace tvx
