#include "btree/rebalance.h"

#include <cstring>

#include "btree/free_list.h"
#include "btree/node_edit.h"
#include "btree/position.h"
#include "btree/split.h"
#include "btree/tree_io.h"
#include "cache/image_table.h"
#include "cache/node_image.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "indexfile/header.h"

namespace tvx {
namespace {

// The node being changed: the search image, with its own bytes.
NodeImage* work() { return &search_image(); }
NodeImage* const kOther = &g_spare_image;   // its neighbours

int read_level_node(ControlBlock* cb, NodeImage* img, uint32_t n, int level) {
  const int rc = read_tree_node_in_change(cb, img, n);
  if (rc) return rc;
  return img->header()->level == level && entry_table(img).count >= 0 ? 0 : TVX_E_NODE;
}

// A freed node's neighbours are linked to each other.
int unlink(ControlBlock* cb, uint32_t left, uint32_t right, int level) {
  int rc = 0;
  if (right != kNoNode) {
    rc = read_level_node(cb, kOther, right, level);
    if (rc == 0) {
      kOther->header()->leftsib = left;
      rc = write_tree_node(cb, kOther, right);
    }
  }
  if (rc == 0 && left != kNoNode) {
    rc = read_level_node(cb, kOther, left, level);
    if (rc == 0) {
      kOther->header()->rightsib = right;
      rc = write_tree_node(cb, kOther, left);
    }
  }
  return rc;
}

// The entry of `img` whose child is `child`, not counting the last entry
// of a node with a right sibling (that child belongs to the sibling); -1.
int owned_entry(const ControlBlock* cb, const NodeImage* img, uint32_t child) {
  const EntryTable& t = entry_table(img);
  const int last = img->header()->rightsib != kNoNode ? t.count - 1 : t.count;
  for (int i = 0; i < last; i++)
    if (static_cast<uint32_t>(child_of_entry(cb, img->node + t.off[i])) == child) return i;
  return -1;
}

// Sets the child of the last entry of node `left` from `from` to `to`.
int repoint_last_entry(ControlBlock* cb, uint32_t left, int level, uint32_t from, uint32_t to) {
  int rc = read_level_node(cb, kOther, left, level);
  if (rc) return rc;
  const EntryTable& t = entry_table(kOther);
  if (t.count < 1) return 0;
  uint8_t* e = kOther->node + t.off[t.count - 1];
  if (static_cast<uint32_t>(child_of_entry(cb, e)) != from) return 0;
  set_child_of_entry(cb, e, to);
  image_changed(kOther);
  return write_tree_node(cb, kOther, left);
}

// Removes the reference to node n from its parent at `level` (read into
// the work image, moving right along the level when the recorded parent
// does not hold it).  Sets delrefs, delfix, delsep and path[level].
int remove_reference(ControlBlock* cb, int level, uint32_t n) {
  uint32_t p = cb->path[level];
  cb->delfix = 0;
  int rc = read_level_node(cb, work(), p, level);
  for (uint32_t hops = 0; rc == 0 && hops <= cb->nodesize; hops++) {
    cb->path[level] = p;
    cb->delparent = p;
    NodeHeader* h = work()->header();
    const EntryTable& t = entry_table(work());
    if (h->child0 == n) {
      if (t.count == 0) {
        cb->delrefs = 0;
        return 0;
      }
      const uint32_t c0 = static_cast<uint32_t>(child_of_entry(cb, work()->node + t.off[0]));
      cb->delchild = c0;
      h->child0 = c0;
      remove_entry_at(work(), t.off[0]);
      if (h->leftsib != kNoNode) {
        rc = repoint_last_entry(cb, h->leftsib, level, n, c0);
        if (rc) return rc;
      }
      if (h->count == 0 && h->rightsib != kNoNode) {
        cb->path[level] = h->rightsib;  // the node's one reference is its sibling's
        cb->delrefs = 0;
      } else {
        cb->delrefs = static_cast<uint32_t>(h->count) + 1;
      }
      return 0;
    }
    const int i = owned_entry(cb, work(), n);
    if (i >= 0) {
      cb->delfix = h->rightsib != kNoNode && i == t.count - 2;
      if (i == t.count - 1) {
        remove_entry_at(work(), t.off[i]);
      } else {
        uint8_t* e = work()->node + t.off[i];
        const uint8_t* next = work()->node + t.off[i + 1];
        cb->delchild = static_cast<uint32_t>(child_of_entry(cb, next));
        set_child_of_entry(cb, e, cb->delchild);
        std::memcpy(cb->delsep, e, static_cast<size_t>(entry_size(e)));
        remove_entry_at(work(), t.off[i + 1]);
      }
      cb->delrefs = static_cast<uint32_t>(h->count) + 1;
      return 0;
    }
    if (h->rightsib == kNoNode) return TVX_E_NODE;
    p = h->rightsib;
    rc = read_level_node(cb, work(), p, level);
  }
  return rc ? rc : TVX_E_NODE;
}

// The parent in the work image lost its last reference and is freed.
int free_branch(ControlBlock* cb, uint32_t p, int level) {
  NodeHeader* h = work()->header();
  const uint32_t left = h->leftsib, right = h->rightsib, c0 = h->child0;
  // The neighbours let go of the node before it joins the free list.
  int rc = unlink(cb, left, right, level);
  if (rc == 0) rc = free_node(cb, work(), p);
  if (rc || right != kNoNode || left == kNoNode) return rc;
  // The left neighbour is now the rightmost of its level: its last entry
  // referred to the freed node's child0 and goes.
  rc = read_level_node(cb, kOther, left, level);
  if (rc) return rc;
  const EntryTable& t = entry_table(kOther);
  if (t.count < 1 || static_cast<uint32_t>(child_of_entry(cb, kOther->node + t.off[t.count - 1])) != c0) return 0;
  remove_entry_at(kOther, t.off[t.count - 1]);
  return write_tree_node(cb, kOther, left);
}

// Replaces, one level up, the separator that follows the reference to
// delnode by delsep (the last entry of delnode changed).
int fix_separator(ControlBlock* cb) {
  const int level = static_cast<int>(++cb->dellevel);
  uint32_t g = cb->path[level];
  cb->lastndx = -1;
  int rc = read_level_node(cb, work(), g, level);
  for (uint32_t hops = 0; rc == 0 && hops <= cb->nodesize; hops++) {
    NodeHeader* h = work()->header();
    const EntryTable& t = entry_table(work());
    int concerned = -1;
    if (h->child0 == cb->delnode) {
      concerned = 0;
      cb->delfix = t.count == 1 && h->rightsib != kNoNode;
    } else {
      const int i = owned_entry(cb, work(), cb->delnode);
      if (i >= 0) {
        concerned = i + 1;
        cb->delfix = h->rightsib != kNoNode && i == t.count - 2;
      }
    }
    if (concerned >= t.count) return TVX_E_NODE;
    if (concerned >= 0) {
      cb->path[level] = g;
      cb->delparent = g;
      const int at = t.off[concerned];
      const int32_t child = child_of_entry(cb, work()->node + at);
      const int keylen = stored_key_length(cb, cb->delsep, true);
      if (child < 0 || keylen < 0) return TVX_E_NODE;
      uint8_t sep[kKeyBufferSize];
      make_branch_entry(cb, cb->delsep, keylen, static_cast<uint32_t>(child), sep);
      remove_entry_at(work(), at);
      insert_entry_at(work(), at, sep);
      rc = settle_node(cb, level, at);
      cb->delnode = cb->path[level];
      return rc;
    }
    if (h->rightsib == kNoNode) return TVX_E_NODE;
    g = h->rightsib;
    rc = read_level_node(cb, work(), g, level);
  }
  return rc ? rc : TVX_E_NODE;
}

// The root in the work image has one child left, which becomes the root.
int collapse_root(ControlBlock* cb, uint32_t root, uint32_t height) {
  const uint32_t child = work()->header()->child0;
  // The child is made a root first, then the header names it, and only
  // then does the old root go to the free list.
  int rc = read_level_node(cb, kOther, child, static_cast<int>(height) - 2);
  if (rc) return rc;
  kOther->header()->rightsib = kNoNode;
  kOther->header()->leftsib = kNoNode;
  rc = write_tree_node(cb, kOther, child);
  if (rc == 0) rc = set_current_root(cb, child, height - 1);
  if (rc == 0) rc = free_node(cb, work(), root);
  return rc;
}

}  // namespace

namespace {

// The working values of a leaf that lost entries; true when it became
// empty (and is not the root).
bool note_leaf(ControlBlock* cb, uint32_t leaf, uint32_t root) {
  const NodeHeader* h = work()->header();
  cb->delnode = leaf;
  cb->dellevel = 0;
  cb->delrefs = static_cast<uint32_t>(h->count);
  cb->delright = h->rightsib;
  cb->delleft = h->leftsib;
  cb->delfix = 0;
  return h->count == 0 && leaf != root;
}

}  // namespace

bool note_kept_leaf(ControlBlock* cb, uint32_t leaf) {
  if (work()->header()->count == 0 && leaf != current_root(cb)) return false;
  note_leaf(cb, leaf, current_root(cb));
  return true;
}

int rebalance_leaf(ControlBlock* cb, uint32_t leaf, bool alone) {
  const uint32_t height = current_height(cb);
  const uint32_t root = current_root(cb);
  const bool emptied = note_leaf(cb, leaf, root);
  int rc = 0;
  if (!emptied) {
    const WritingWhole whole(cb, alone);
    return write_tree_node(cb, work(), leaf);
  }
  orphan_positions(cb, static_cast<int32_t>(leaf));
  // The neighbours let go of the leaf before it joins the free list.
  rc = unlink(cb, cb->delleft, cb->delright, 0);
  if (rc == 0) rc = free_node(cb, work(), leaf);

  bool collapse = false;
  while (rc == 0 && cb->delrefs == 0 && cb->dellevel + 1 < height) {
    const int level = static_cast<int>(cb->dellevel) + 1;
    cb->lastndx = -1;
    rc = remove_reference(cb, level, cb->delnode);
    if (rc) break;
    const uint32_t p = cb->delparent;
    if (p == root && cb->delrefs == 0) {
      make_empty_node(work(), 0, 0);
      image_changed(work());
      rc = write_tree_node(cb, work(), p);
      if (rc == 0) rc = set_current_root(cb, p, 1);
      return rc;
    }
    if (p == root && cb->delrefs == 1) {
      collapse = true;
      break;
    }
    rc = cb->delrefs == 0 ? free_branch(cb, p, level) : write_tree_node(cb, work(), p);
    cb->delnode = p;
    cb->dellevel = static_cast<uint32_t>(level);
  }
  if (collapse) return collapse_root(cb, root, height);
  while (rc == 0 && cb->delfix == 1 && cb->dellevel + 1 < current_height(cb)) rc = fix_separator(cb);
  return rc;
}

}  // namespace tvx
