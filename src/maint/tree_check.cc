#include "maint/tree_check.h"

#include <cstring>
#include <memory>
#include <vector>

#include "btree/tree_io.h"
#include "cache/node_image.h"
#include "format/entry.h"
#include "format/file_header.h"
#include "format/node_format.h"
#include "maint/entry_order.h"
#include "maint/node_test.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

constexpr int32_t kNoBound = -1;

// Separator entries kept as bounds for the level below: [keylen][entry].
class BoundStore {
 public:
  void clear() { bytes_.clear(); }
  int32_t keep(const StoredEntry& s) {
    const int32_t at = static_cast<int32_t>(bytes_.size());
    bytes_.push_back(static_cast<uint8_t>(s.keylen));
    bytes_.insert(bytes_.end(), s.e, s.e + entry_size(s.e));
    return at;
  }
  StoredEntry get(int32_t at) const { return StoredEntry{bytes_.data() + at + 1, bytes_[at]}; }

 private:
  std::vector<uint8_t> bytes_;
};

// A node a level must hold, with the bounds of its entries: above `lo` and
// `lo2`, not above `hi` (kNoBound: none).
struct Place {
  uint32_t node;
  int32_t lo, lo2, hi;
};

class TreeCheck {
 public:
  TreeCheck(ControlBlock* cb, TvxProgressFn callback)
      : cb_(cb), callback_(callback), order_(cb), img_(new NodeImage), entries_(new NodeEntries),
        seen_(cb->nodenext, false) {}

  int run() {
    int rc = walk_tree(0, cb_->root0, cb_->height0);
    for (uint32_t t = 1; rc == 0 && t <= kMaxTree; ++t)
      if (cb_->heights[t - 1]) rc = walk_tree(t, cb_->roots[t - 1], cb_->heights[t - 1]);
    if (rc == 0) rc = walk_free_list();
    if (rc == 0) rc = check_length();
    return rc;
  }

 private:
  int finding(uint32_t node, int code) {
    cb_->chknode = static_cast<int32_t>(node);
    cb_->chkcode = code;
    return TVX_E_FAIL;
  }
  // The callback before a node step; a stop asked for ends the check.
  bool stop() {
    if (callback_) callback_(cb_, count_);
    ++count_;
    return cb_->stopcode != 0;
  }
  bool usable(uint32_t n) const { return n < cb_->nodenext && n < cb_->nodesize; }
  int read(uint32_t n) { return read_tree_node(cb_, img_.get(), n); }

  int walk_tree(uint32_t t, uint32_t root, uint32_t height) {
    if (height < 1 || height > kMaxHeight) return finding(root, kFindHeight);
    if (!usable(root) || seen_[root]) return finding(root, kFindRootUnreadable);
    std::vector<Place> level{{root, kNoBound, kNoBound, kNoBound}}, below;
    BoundStore bounds, below_bounds;
    prev_.reset();
    uint32_t last = root;
    for (int lvl = static_cast<int>(height) - 1; lvl >= 0; --lvl) {
      below.clear();
      below_bounds.clear();
      const bool branch = lvl > 0;
      bool sibling_owns_last = false;  // the last child taken belongs to the next node too
      int32_t prev_sep = kNoBound;  // the level's last separator so far, in below_bounds
      for (size_t i = 0; i < level.size(); ++i) {
        const Place p = level[i];
        if (stop()) return static_cast<int>(cb_->stopcode);
        const bool is_root = lvl == static_cast<int>(height) - 1;
        if (!usable(p.node)) return finding(p.node, is_root ? kFindRootUnreadable : kFindUnreadable);
        if (seen_[p.node]) return finding(p.node, is_root ? kFindRootUnreadable : kFindHeight);
        seen_[p.node] = true;
        last = p.node;
        if (read(p.node)) return finding(p.node, is_root ? kFindRootUnreadable : kFindUnreadable);
        const uint8_t* node = img_->node;
        const NodeHeader* h = img_->header();
        if (h->level != lvl) return finding(p.node, is_root ? kFindRootUnreadable : kFindHeight);
        if (int code = test_node(cb_, node, branch, entries_.get())) return finding(p.node, code);
        const uint32_t want_left = i ? level[i - 1].node : kNoNode;
        const uint32_t want_right = i + 1 < level.size() ? level[i + 1].node : kNoNode;
        if (h->leftsib != want_left) return finding(p.node, kFindLeftLink);
        if (h->rightsib != want_right) return finding(p.node, kFindRightLink);
        for (int k = 0; k < entries_->count; ++k) {
          const StoredEntry s = entries_->at(node, k);
          if (cb_->treeof[s.ndx() - 1] != t) return finding(p.node, kFindIndexNumber);
          if (!within(s, p, bounds)) return finding(p.node, kFindOrder);
          if (branch) {
            const bool above = k ? order_.above(s, entries_->at(node, k - 1))
                                 : prev_sep == kNoBound || order_.above(s, below_bounds.get(prev_sep));
            if (!above) return finding(p.node, kFindOrder);
          } else {
            if (int code = prev_.test(order_, s)) return finding(p.node, code);
            prev_.accept(s);
          }
        }
        if (branch) {
          if (int code = take_children(p, bounds, below_bounds, &below, &sibling_owns_last))
            return finding(p.node, code);
          if (entries_->count) prev_sep = last_sep_;
        }
      }
      if (sibling_owns_last) return finding(level.back().node, kFindHeight);
      if (branch) {
        level.swap(below);
        std::swap(bounds, below_bounds);
      }
    }
    if (prev_.chain_open()) return finding(last, kFindOpenChain);
    return 0;
  }

  // Entry s of node p lies inside p's bounds.
  bool within(const StoredEntry& s, const Place& p, const BoundStore& bounds) {
    if (p.lo != kNoBound && !order_.above(s, bounds.get(p.lo))) return false;
    if (p.lo2 != kNoBound && !order_.above(s, bounds.get(p.lo2))) return false;
    if (p.hi != kNoBound && !order_.not_above(s, bounds.get(p.hi))) return false;
    return true;
  }

  // Appends the children of branch node p (in img_) to the level below,
  // with their bounds copied into `out`.  The last child of a node with a
  // right sibling is that sibling's child0: it takes its lower bound from
  // here and its upper one from the sibling.
  int take_children(const Place& p, const BoundStore& bounds, BoundStore& out, std::vector<Place>* below,
                    bool* sibling_owns_last) {
    const uint8_t* node = img_->node;
    const NodeHeader* h = img_->header();
    const int n = entries_->count;
    auto inherit = [&](int32_t b) { return b == kNoBound ? kNoBound : out.keep(bounds.get(b)); };
    const int32_t first_sep = n ? out.keep(entries_->at(node, 0)) : kNoBound;
    const int32_t hi0 = n ? first_sep : inherit(p.hi);
    if (*sibling_owns_last) {
      if (below->empty() || below->back().node != h->child0) return kFindHeight;
      Place& shared = below->back();
      shared.lo2 = inherit(p.lo);
      shared.hi = hi0;
    } else {
      below->push_back(Place{h->child0, inherit(p.lo), kNoBound, hi0});
    }
    int32_t sep = first_sep;
    for (int k = 0; k < n; ++k) {
      const int32_t next = k + 1 < n ? out.keep(entries_->at(node, k + 1)) : kNoBound;
      const bool owned_by_sibling = k + 1 == n && h->rightsib != kNoNode;
      const int32_t hi = next != kNoBound ? next : (owned_by_sibling ? kNoBound : inherit(p.hi));
      const int32_t child = child_of_entry(cb_, entries_->at(node, k).e);
      below->push_back(Place{child < 0 ? kNoNode : static_cast<uint32_t>(child), sep, kNoBound, hi});
      sep = next;
    }
    last_sep_ = n ? below->back().lo : kNoBound;
    *sibling_owns_last = n && h->rightsib != kNoNode;
    return 0;
  }

  int walk_free_list() {
    int32_t n = cb_->freehead;
    while (n != -1) {
      if (stop()) return static_cast<int>(cb_->stopcode);
      const uint32_t u = static_cast<uint32_t>(n);
      if (n < 0 || !usable(u)) return finding(u, kFindUnreadable);
      if (seen_[u]) return finding(u, kFindFreeForm);
      seen_[u] = true;
      if (read(u)) return finding(u, kFindUnreadable);
      if (!free_node_form(img_->header())) return finding(u, kFindFreeForm);
      n = static_cast<int32_t>(img_->header()->rightsib);
    }
    return 0;
  }

  // The file must extend over the `nodesize` nodes its header names: the
  // growth that added them writes each one through at once, so a file that
  // ends before them lost writes (a power loss took the growth, or the
  // file was cut).  The finding names the first node it lacks in whole.
  bool holds_node(uint32_t n) {
    uint8_t last;
    return fa_read_at(cb_, n, kNodeSize, kFirstNodeOffset + kNodeSize - 1, &last, 1) == 0;
  }
  int check_length() {
    if (cb_->nodesize == 0 || holds_node(cb_->nodesize - 1)) return 0;
    uint32_t lo = 0, hi = cb_->nodesize - 1;  // the first node missing lies in lo..hi
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (holds_node(mid)) lo = mid + 1;
      else hi = mid;
    }
    return finding(lo, kFindUnreadable);
  }

  ControlBlock* cb_;
  TvxProgressFn callback_;
  EntryOrder order_;
  std::unique_ptr<NodeImage> img_;
  std::unique_ptr<NodeEntries> entries_;
  std::vector<bool> seen_;  // nodes reached by any walk
  PreviousEntry prev_;
  int count_ = 0;
  int32_t last_sep_ = kNoBound;
};

}  // namespace

int check_trees(ControlBlock* cb, TvxProgressFn callback) { return TreeCheck(cb, callback).run(); }

}  // namespace tvx
