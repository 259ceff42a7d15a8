/*
 * Refuses impossible node numbers before a read or view reaches the cache, and tracks whose root
 * and height apply. tree_root must run first, because current_root and set_current_root work on
 * the tree it leaves in curtree.
 */
#include "btree/tree_io.h"

#include "cache/image_table.h"
#include "cache/node_cache.h"
#include "format/control_block.h"
#include "indexfile/header.h"

namespace tvx {

int read_tree_node(ControlBlock* cb, NodeImage* img, uint32_t n) {
  if (!node_in_file(cb, n)) return TVX_E_NODE;
  // A search image that already holds n is not refilled, so its kept table still fits; otherwise
  // the table is dropped before the bytes can change.
  if (img != &g_search_image || !img->holds(cb, n)) image_changed(img);
  return cache_read_node(cb, img, n);
}

int read_tree_node_in_change(ControlBlock* cb, NodeImage* img, uint32_t n) {
  const int rc = read_tree_node(cb, img, n);
  if (rc) note_change_read_failure(cb);
  return rc;
}

int read_tree_view(ControlBlock* cb, NodeImage* img, uint32_t n, bool in_slot, NodeView* v) {
  if (!node_in_file(cb, n)) return TVX_E_NODE;
  if (img != &g_search_image || !img->holds(cb, n)) image_changed(img);
  return cache_view_node(cb, img, n, in_slot, v);
}

int write_tree_node(ControlBlock* cb, NodeImage* img, uint32_t n) { return cache_write_node(cb, img, n); }

bool tree_root(ControlBlock* cb, int ndx, uint32_t* root, uint32_t* height) {
  const uint32_t t = cb->treeof[ndx - 1];
  if (t > kMaxTree) return false;
  // Set before the checks below because current_root reads it; a false return for a bad height or
  // root leaves it changed.
  cb->curtree = t;
  *root = current_root(cb);
  *height = current_height(cb);
  return *height >= 1 && *height <= kMaxHeight && node_in_file(cb, *root);
}

uint32_t current_root(const ControlBlock* cb) {
  if (cb->curtree >= 1 && cb->curtree <= kMaxTree) return cb->roots[cb->curtree - 1];
  return cb->root0;
}

int set_current_root(ControlBlock* cb, uint32_t root, uint32_t height) {
  if (cb->curtree >= 1 && cb->curtree <= kMaxTree) {
    cb->roots[cb->curtree - 1] = root;
    cb->heights[cb->curtree - 1] = static_cast<uint8_t>(height);
  } else {
    cb->root0 = root;
    cb->height0 = height;
  }
  return header_changed(cb);
}

}  // namespace tvx
