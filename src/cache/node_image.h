// node_image.h - in-memory copies of nodes that the tree code works on.
//
// A node image is a 2048-byte node (its 18-byte header in host byte order,
// the entry area exactly as on disk) followed by a 275-byte spill area that
// inserts use while an entry is shifted in, and three tags naming the node
// it holds: owner block, that block's file handle, node number.
//
//   off   size  field
//     0   2048  node
//  2048    275  spill
//  2323      4  owner   (null = holds nothing)
//  2327      4  handle  (0xFFFFFFFF = none)
//  2331      4  nodeno  (0xFFFFFFFF = none)
//
// The process-wide images: search (descents and stepping), spare (new nodes
// of a split, free-list work), log buffer and roll-back buffer (transaction
// log), scratch (zeroed nodes for file extension and create).  Any drop of a
// node or of its file clears the tags of the images that hold it.
// The search image may hold a node without a copy of its bytes: it then
// stands for the node's cache slot (g_search_standing), and every use of it
// as an image copies the slot in first (search_image(), node_cache.h).
#ifndef TARVEX_CACHE_NODE_IMAGE_H
#define TARVEX_CACHE_NODE_IMAGE_H

#include <cstdint>

#include "format/file_header.h"
#include "format/node_format.h"
#include "tarvex.h"

namespace tvx {

constexpr uint32_t kSpillSize = 275;

#pragma pack(push, 1)
struct NodeImage {
  uint8_t node[kNodeSize];
  uint8_t spill[kSpillSize];
  ControlBlock* owner;
  uint32_t handle;
  uint32_t nodeno;

  NodeHeader* header() { return reinterpret_cast<NodeHeader*>(node); }
  const NodeHeader* header() const { return reinterpret_cast<const NodeHeader*>(node); }
  void clear_tags() {
    owner = nullptr;
    handle = 0xFFFFFFFFu;
    nodeno = 0xFFFFFFFFu;
  }
  void set_tags(ControlBlock* cb, uint32_t n) {
    owner = cb;
    handle = cb->fhandle;
    nodeno = n;
  }
  bool holds(const ControlBlock* cb, uint32_t n) const {
    return owner == cb && handle == cb->fhandle && nodeno == n;
  }
  bool holds_file(const ControlBlock* cb) const { return owner == cb && handle == cb->fhandle; }
};
#pragma pack(pop)
static_assert(sizeof(NodeImage) == 2335);

extern NodeImage g_search_image;
extern NodeImage g_spare_image;
extern NodeImage g_log_buffer;
extern NodeImage g_rollback_buffer;
extern NodeImage g_scratch_image;

// The search image may stand for a cache slot instead of holding a copy
// of it (node_cache.h, cache_keep_view): its tags then name the slot's
// node and its own bytes are out of date.  The slot's bytes, or null when
// the image holds its own.
extern const uint8_t* g_search_standing;
// The node bytes the search image holds or stands for (read only).
inline const uint8_t* search_node() { return g_search_standing ? g_search_standing : g_search_image.node; }

// Fills an image's node with an empty node: zeros, both siblings none and
// the whole entry area free.  `level` and `child0` are the caller's.
void make_empty_node(NodeImage* img, int16_t level, uint32_t child0);

}  // namespace tvx

#endif  // TARVEX_CACHE_NODE_IMAGE_H
