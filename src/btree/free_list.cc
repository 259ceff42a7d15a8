#include "btree/free_list.h"

#include "cache/node_cache.h"
#include "format/control_block.h"
#include "format/node_format.h"
#include "indexfile/header.h"

namespace tvx {
namespace {

// The marks free_node leaves on a node of the free-node list.
bool carries_free_marks(const NodeHeader* h) {
  return h->level == -1 && h->child0 == kNoNode && h->leftsib == kNoNode;
}

// Node n, about to be handed out as never used, must not be a node this
// file holds in memory: a cached node was read or written as part of a
// tree, and writing over it would lose its entries (a damaged `nodenext`).
// Only what is in memory is looked at: a node of the reserve on disk may
// hold what a failed split left there, which is no loss to write over.
bool known_in_use(const ControlBlock* cb, uint32_t n) {
  return cache_holds(cb, n) || search_image().holds(cb, n);
}

}  // namespace

int32_t allocate_node(ControlBlock* cb) {
  int32_t n;
  if (cb->freehead == -1) {
    n = static_cast<int32_t>(cb->nodenext);
    if (known_in_use(cb, static_cast<uint32_t>(n))) return kAllocDamaged;
    cb->nodenext++;
  } else {
    n = cb->freehead;
    if (cache_read_node(cb, &g_spare_image, static_cast<uint32_t>(n)) != 0) return -1;
    // A head that names a live node is damage: taking it would overwrite
    // its entries.
    if (!carries_free_marks(g_spare_image.header())) return kAllocDamaged;
    cb->freehead = static_cast<int32_t>(g_spare_image.header()->rightsib);
  }
  if (header_changed(cb) != 0) return -1;
  return n;
}

int free_node(ControlBlock* cb, NodeImage* img, uint32_t n) {
  NodeHeader* h = img->header();
  h->child0 = kNoNode;
  h->leftsib = kNoNode;
  h->level = -1;
  h->rightsib = static_cast<uint32_t>(cb->freehead);
  // The node carries its free marks before the header names it: a header
  // on disk never hands out a node that still looks live.  Where the
  // header goes to the disk at once (policies 1-3) the node must go first,
  // even where the policy would keep it cached: else a crash leaves the
  // free list's head with the entries it held as a leaf, which the check
  // calls damage and the rebuild brings back (a delete that policy 2 had
  // already written to its leaf undone).
  const bool ahead_of_header = header_written_at_once(cb) && !node_written_at_once(cb, h->level);
  const int rc = ahead_of_header ? write_node_direct(cb, img, n) : cache_write_node(cb, img, n);
  if (rc) return rc;
  cb->freehead = static_cast<int32_t>(n);
  return header_changed(cb);
}

}  // namespace tvx
