// roots.cc - addroot and droproot: an index on a tree of its own, and that
// tree taken apart again.
//
// Tree t (1..50) has its root and height in the header (`roots`,
// `heights`); `treeof` names each index's tree, 0 the main tree.  Several
// indexes may share one tree.  droproot frees every node of the tree the
// index names and puts each index of that tree back on the main tree.  It
// reads the whole tree first and checks every link before it changes
// anything: a descent along child0 that keeps to its levels (each child
// one level below its parent), level walks
// along rightsib that stay on their level, every number one the file
// handed out, no node met twice, at most `nodesize` nodes.  A tree that
// fails is -30 with `chknode` and `chkcode` saying where.
#include <cstring>
#include <vector>

#include "btree/btree.h"
#include "btree/free_list.h"
#include "btree/tree_io.h"
#include "format/entry.h"
#include "cache/image_table.h"
#include "cache/node_image.h"
#include "format/file_header.h"
#include "format/indexes.h"
#include "indexfile/file_growth.h"
#include "indexfile/header.h"
#include "maint/rebuild.h"
#include "maint/tree_nodes.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

// The check's findings for what droproot's walk meets (tarvex.h).
constexpr int kRootUnreadable = TVX_CHK_ROOT;
constexpr int kNodeUnreadable = TVX_CHK_UNREADABLE;
constexpr int kTreeShape = TVX_CHK_HEIGHT;

// Whether index ndx holds an entry; its position is left as it was when
// it had none before.
int holds_entries(ControlBlock* cb, int ndx, bool* holds) {
  const bool had = tree_has_position(cb, ndx);
  uint8_t key[kKeyBufferSize];
  TreeCall c{ndx, key, 1, 0, nullptr, 0};
  const int rc = tree_first(cb, c);
  if (!had) tree_free_position(cb, ndx);
  *holds = rc == 0;
  return rc == 0 || rc == TVX_E_FAIL ? 0 : rc;
}

int damaged(ControlBlock* cb, uint32_t node, int code) {
  cb->chknode = static_cast<int32_t>(node);
  cb->chkcode = code;
  return TVX_E_NODE;
}

}  // namespace

int collect_tree(ControlBlock* cb, uint32_t root, uint32_t height, std::vector<uint32_t>* nodes, bool leaves_only) {
  if (height < 1 || height > kMaxHeight || !node_in_file(cb, root)) return damaged(cb, root, kTreeShape);
  const uint32_t limit = cb->nodesize < cb->nodenext ? cb->nodesize : cb->nodenext;
  std::vector<bool> seen(limit, false);
  // Leftmost node of each level along child0.
  uint32_t left[kMaxHeight];
  uint32_t n = root;
  for (uint32_t depth = 0; depth < height; depth++) {
    const int level = static_cast<int>(height - 1 - depth);
    if (n >= limit) return damaged(cb, n, kTreeShape);
    if (read_tree_node(cb, &g_spare_image, n) != 0) return damaged(cb, n, depth ? kNodeUnreadable : kRootUnreadable);
    if (g_spare_image.header()->level != level) return damaged(cb, n, kTreeShape);
    left[level] = n;
    n = g_spare_image.header()->child0;
  }
  if (n != 0) return damaged(cb, left[0], kTreeShape);  // a leaf's child0 is 0
  for (uint32_t level = 0; level < (leaves_only ? 1 : height); level++) {
    for (n = left[level]; n != kNoNode;) {
      if (n >= limit || seen[n] || nodes->size() >= limit)
        return damaged(cb, n, kTreeShape);
      if (read_tree_node(cb, &g_spare_image, n) != 0) return damaged(cb, n, n == root ? kRootUnreadable : kNodeUnreadable);
      const NodeHeader* h = g_spare_image.header();
      if (h->level != static_cast<int16_t>(level)) return damaged(cb, n, kTreeShape);
      seen[n] = true;
      nodes->push_back(n);
      n = h->rightsib;
    }
  }
  return 0;
}

namespace {

int free_tree_node(ControlBlock* cb, uint32_t n) {
  NodeImage* img = &g_spare_image;
  if (const int rc = read_tree_node(cb, img, n)) return rc;
  // A freed node is empty: no entries, nothing in the spill area.
  std::memset(img->node + kNodeHeaderSize, 0, kNodeSize - kNodeHeaderSize);
  std::memset(img->spill, 0, kSpillSize);
  img->header()->count = 0;
  img->header()->free = kEmptyNodeFree;
  image_changed(img);
  return free_node(cb, img, n);
}

int make_root(ControlBlock* cb) {
  const int32_t n = allocate_node(cb);
  if (n < 0) return TVX_E_FAIL;
  int rc = set_current_root(cb, static_cast<uint32_t>(n), 1);
  if (rc == 0) rc = reserve_nodes(cb);
  if (rc) {
    set_current_root(cb, 0, 0);
    return rc;
  }
  make_empty_node(&g_spare_image, 0, 0);
  image_changed(&g_spare_image);
  return write_tree_node(cb, &g_spare_image, static_cast<uint32_t>(n));
}

}  // namespace

int add_root(ControlBlock* cb, int ndx, int tree) {
  if (tree < 1 || tree > static_cast<int>(kMaxTree) || !index_in_range(ndx)) return TVX_E_RANGE;
  int rc = begin_write_access(cb);
  if (rc) return rc;
  bool holds = false;
  rc = holds_entries(cb, ndx, &holds);
  if (rc == 0 && holds) rc = TVX_E_NDXNOTEMPTY;
  if (rc) return end_write_access_with(cb, rc);
  cb->curtree = static_cast<uint32_t>(tree);
  if (cb->heights[tree - 1] == 0 || cb->roots[tree - 1] == 0) rc = make_root(cb);
  if (rc == 0) {
    tree_free_position(cb, ndx);
    cb->treeof[ndx - 1] = static_cast<uint8_t>(tree);
    rc = header_changed(cb);
  }
  return end_write_access_with(cb, rc);
}

int drop_root(ControlBlock* cb, int ndx) {
  if (!index_in_range(ndx)) return TVX_E_RANGE;
  int rc = begin_write_access(cb);
  if (rc) return rc;
  const uint32_t t = cb->treeof[ndx - 1];
  // The main tree is every other index's too: it is never dropped.
  if (t == 0) return end_write_access_with(cb, TVX_E_RANGE);
  if (t > kMaxTree) return end_write_access_with(cb, damaged(cb, 0, kTreeShape));
  std::vector<uint32_t> nodes;
  const uint32_t root = cb->roots[t - 1], height = cb->heights[t - 1];
  if (height != 0 || root != 0) rc = collect_tree(cb, root, height, &nodes, false);
  if (rc) return end_write_access_with(cb, rc);
  cb->curtree = t;
  cb->roots[t - 1] = 0;
  cb->heights[t - 1] = 0;
  for (int k = kMinIndex; k <= kMaxIndex; k++) {
    if (cb->treeof[k - 1] != t) continue;
    cb->treeof[k - 1] = 0;
    tree_free_position(cb, k);
  }
  rc = header_changed(cb);
  for (size_t i = 0; rc == 0 && i < nodes.size(); i++) rc = free_tree_node(cb, nodes[i]);
  search_image().clear_tags();
  image_changed(&search_image());
  return end_write_access_with(cb, rc);
}

}  // namespace tvx
