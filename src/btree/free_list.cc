#include "btree/free_list.h"

#include "cache/node_cache.h"
#include "format/node_format.h"
#include "indexfile/header.h"

namespace tvx {

int32_t allocate_node(ControlBlock* cb) {
  int32_t n;
  if (cb->freehead == -1) {
    n = static_cast<int32_t>(cb->nodenext);
    cb->nodenext++;
  } else {
    n = cb->freehead;
    if (cache_read_node(cb, &g_spare_image, static_cast<uint32_t>(n)) != 0) return -1;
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
  cb->freehead = static_cast<int32_t>(n);
  return header_changed(cb);
}

}  // namespace tvx
