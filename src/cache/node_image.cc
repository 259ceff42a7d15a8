/*
 * Defines the process-wide node images and formats an image as an empty node.
 */
#include "cache/node_image.h"

#include <cstring>

namespace tvx {

NodeImage g_search_image;
NodeImage g_spare_image;
NodeImage g_log_buffer;
NodeImage g_rollback_buffer;
NodeImage g_scratch_image;

// Only the node bytes change; the tags still name whatever the image held before.
void make_empty_node(NodeImage* img, int16_t level, uint32_t child0) {
  std::memset(img->node, 0, sizeof img->node);
  NodeHeader* h = img->header();
  h->child0 = child0;
  h->rightsib = kNoNode;
  h->leftsib = kNoNode;
  h->level = level;
  h->count = 0;
  h->free = kEmptyNodeFree;
}

}  // namespace tvx
