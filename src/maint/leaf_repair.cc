#include "maint/leaf_repair.h"

#include <cstring>
#include <memory>
#include <vector>

#include "btree/tree_io.h"
#include "cache/node_image.h"
#include "format/file_header.h"
#include "format/keys.h"
#include "format/node_format.h"
#include "indexfile/lifecycle.h"
#include "indexfile/marker.h"
#include "maint/entry_order.h"
#include "maint/node_test.h"
#include "maint/rejects.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

// Compound indexes take their segment tables from the caller's list.
void install_tables(ControlBlock* cb, const void* defs) {
  if (!defs) return;
  const TvxKeyDesc* d = static_cast<const TvxKeyDesc*>(defs);
  for (int i = 0; i < 255 && d[i].ndx; ++i)
    if (d[i].ndx <= TVX_MAX_USER_INDEX && key_code(cb->keytypes[d[i].ndx]) == TVX_KEY_COMPOUND)
      cb->segtabs[d[i].ndx] = const_cast<void*>(d[i].segtab);
}

// Rewrites the entry area of `img` with the entries whose `keep` is set.
void keep_entries(NodeImage* img, const NodeEntries& ents, const std::vector<bool>& keep) {
  uint8_t area[kNodeSize - kNodeHeaderSize] = {};
  uint32_t used = 0;
  int count = 0;
  for (int i = 0; i < ents.count; ++i) {
    if (!keep[i]) continue;
    const uint8_t* e = img->node + ents.offset[i];
    std::memcpy(area + used, e, entry_size(e));
    used += entry_size(e);
    ++count;
  }
  std::memcpy(img->node + kNodeHeaderSize, area, sizeof area);
  img->header()->count = static_cast<int16_t>(count);
  img->header()->free = static_cast<int16_t>(kEmptyNodeFree - used);
}

EntryBytes copy_of(const StoredEntry& s) { return EntryBytes(s.e, s.e + entry_size(s.e)); }

class LeafRepair {
 public:
  explicit LeafRepair(TvxProgressFn callback)
      : cb_(new ControlBlock), callback_(callback), leaf_(new NodeImage), other_(new NodeImage),
        entries_(new NodeEntries), other_entries_(new NodeEntries) {
    std::memset(cb_.get(), 0, sizeof(ControlBlock));
  }

  int run(const char* name, const char* rejects, const void* defs) {
    int rc = open_plain(cb_.get(), name, TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE);
    if (rc) return rc;
    install_tables(cb_.get(), defs);
    const int marker = read_marker(cb_.get());
    if (rejects && (rc = rejects_.create(cb_.get(), rejects, defs)) != 0) {
      close_own_block(cb_.get());
      return rc;
    }
    order_.reset(new EntryOrder(cb_.get()));
    seen_.assign(cb_->nodenext, false);
    rc = walk_tree(cb_->root0, cb_->height0);
    for (uint32_t t = 1; rc == 0 && t <= kMaxTree; ++t)
      if (cb_->heights[t - 1]) rc = walk_tree(cb_->roots[t - 1], cb_->heights[t - 1]);
    if (writing_) {
      const int e = end_write_access(cb_.get());
      if (rc == 0) rc = e;
    }
    const int r = rejects_.close();
    if (rc == 0) rc = r;
    const int c = close_own_block(cb_.get());
    if (rc == 0) rc = c;
    if (rc == 0 && damaged_) rc = TVX_E_DAMAGE;
    if (rc == 0 && marker == TVX_E_MARKER) rc = TVX_E_MARKER;
    return rc;
  }

 private:
  bool usable(uint32_t n) const { return n < cb_->nodenext && n < cb_->nodesize && !seen_[n]; }
  bool stop() {
    if (callback_) callback_(cb_.get(), count_);
    ++count_;
    return cb_->stopcode != 0;
  }
  // Damage this repair leaves as it is: noted, and the walk goes on.
  int left() {
    damaged_ = true;
    return 0;
  }
  int write(NodeImage* img, uint32_t n) {
    if (!writing_) {
      const int rc = begin_write_access(cb_.get());
      if (rc) return rc;
      writing_ = true;
    }
    return write_tree_node(cb_.get(), img, n);
  }

  // 0 (the walk goes on with the next tree), or a failure or a stop that
  // ends the run.
  int walk_tree(uint32_t root, uint32_t height) {
    if (height < 1 || height > kMaxHeight) return left();
    uint32_t n = root;
    for (int lvl = static_cast<int>(height) - 1; lvl > 0; --lvl) {
      if (stop()) return static_cast<int>(cb_->stopcode);
      if (!usable(n) || read_tree_node(cb_.get(), leaf_.get(), n) || leaf_->header()->level != lvl) return left();
      n = leaf_->header()->child0;
    }
    prev_.reset();
    chain_.clear();
    while (n != kNoNode) {
      if (stop()) return static_cast<int>(cb_->stopcode);
      if (!usable(n)) return left();
      seen_[n] = true;
      if (read_tree_node(cb_.get(), leaf_.get(), n) || leaf_->header()->level != 0) return left();
      const NodeHeader* h = leaf_->header();
      if (test_node(cb_.get(), leaf_->node, false, entries_.get())) {
        damaged_ = true;
        if (static_cast<int32_t>(h->rightsib) < -1) return 0;
      } else if (int rc = repair_leaf(n)) {
        return rc;
      }
      n = leaf_->header()->rightsib;
    }
    // A chain still open at the tree's end (its last leaf empty or left
    // as it was) is broken too.
    if (prev_.chain_open()) {
      damaged_ = true;
      return take_open_chain({}, nullptr);
    }
    return 0;
  }

  // Tests the entries of leaf n (in leaf_, parsed into entries_) and takes
  // out those that fail.
  int repair_leaf(uint32_t n) {
    const bool last_leaf = leaf_->header()->rightsib == kNoNode;
    const int count = entries_->count;
    std::vector<bool> keep(count, true);
    std::vector<int> here;  // this leaf's part of the open chain
    bool changed = false;
    for (int i = 0; i < count; ++i) {
      const StoredEntry s = entries_->at(leaf_->node, i);
      const bool ends_open = last_leaf && i == count - 1 && !last_fragment(s.dbyte());
      int fault = prev_.test(*order_, s);
      if (fault && prev_.chain_open()) {
        // The open chain before s is broken: it goes whole, and s is
        // judged again against a complete chain.
        damaged_ = changed = true;
        if (int rc = take_open_chain(here, &keep)) return rc;
        here.clear();
        fault = prev_.test(*order_, s);
      }
      if (!fault && !ends_open) {
        if (fragment_number(s.dbyte()) == 0) {
          chain_.clear();
          here.clear();
        }
        prev_.accept(s);
        here.push_back(i);
        continue;
      }
      // s alone; s ending the tree inside its chain takes that chain along.
      damaged_ = changed = true;
      if (!fault && prev_.chain_open()) {
        if (int rc = take_open_chain(here, &keep)) return rc;
      }
      if (int rc = rejects_.store({copy_of(s)})) return rc;
      keep[i] = false;
      here.clear();
      prev_.close_chain();
    }
    if (changed) {
      keep_entries(leaf_.get(), *entries_, keep);
      if (int rc = write(leaf_.get(), n)) return rc;
    }
    if (prev_.chain_open() && !here.empty()) chain_.push_back(ChainPart{n, static_cast<int>(here.size())});
    if (!prev_.chain_open()) chain_.clear();
    return 0;
  }

  // Takes out the open chain: its entries in earlier leaves and those of
  // this leaf at `here`, stored in the rejects file first.
  int take_open_chain(const std::vector<int>& here, std::vector<bool>* keep) {
    std::vector<EntryBytes> out;
    if (int rc = chain_in_earlier_leaves(&out)) return rc;
    for (int k : here) out.push_back(copy_of(entries_->at(leaf_->node, k)));
    if (int rc = rejects_.store(out)) return rc;
    if (int rc = take_chain_from_earlier_leaves()) return rc;
    for (int k : here) (*keep)[k] = false;  // `here` is empty without `keep`
    prev_.close_chain();
    return 0;
  }

  // The open chain's entries in the leaves before this one: the last
  // `count` entries of each.
  struct ChainPart {
    uint32_t node;
    int count;
  };
  int read_part(const ChainPart& p) {
    int rc = read_tree_node(cb_.get(), other_.get(), p.node);
    if (rc == 0 && (test_node(cb_.get(), other_->node, false, other_entries_.get()) ||
                    other_entries_->count < p.count))
      rc = TVX_E_NODE;
    return rc;
  }
  int chain_in_earlier_leaves(std::vector<EntryBytes>* out) {
    for (const ChainPart& p : chain_) {
      if (int rc = read_part(p)) return rc;
      for (int k = other_entries_->count - p.count; k < other_entries_->count; ++k)
        out->push_back(copy_of(other_entries_->at(other_->node, k)));
    }
    return 0;
  }
  int take_chain_from_earlier_leaves() {
    for (const ChainPart& p : chain_) {
      if (int rc = read_part(p)) return rc;
      std::vector<bool> keep(other_entries_->count, true);
      for (int k = other_entries_->count - p.count; k < other_entries_->count; ++k) keep[k] = false;
      keep_entries(other_.get(), *other_entries_, keep);
      if (int rc = write(other_.get(), p.node)) return rc;
    }
    chain_.clear();
    return 0;
  }

  std::unique_ptr<ControlBlock> cb_;
  TvxProgressFn callback_;
  std::unique_ptr<NodeImage> leaf_, other_;
  std::unique_ptr<NodeEntries> entries_, other_entries_;
  std::unique_ptr<EntryOrder> order_;
  RejectsFile rejects_;
  std::vector<bool> seen_;
  PreviousEntry prev_;
  std::vector<ChainPart> chain_;
  bool damaged_ = false;
  bool writing_ = false;
  int count_ = 0;
};

}  // namespace

int repair_leaves(const char* name, const char* rejects, const void* defs, TvxProgressFn callback) {
  return LeafRepair(callback).run(name, rejects, defs);
}

}  // namespace tvx
