// node_format.h - the 18-byte node header that starts every 2048-byte node.
//
//   off size field     meaning
//     0   4  child0    branch: child left of the first entry; leaf: 0
//     4   4  rightsib  next node right on the same level, 0xFFFFFFFF none
//     8   4  leftsib   next node left on the same level, 0xFFFFFFFF none
//    12   2  level     0 leaf; root = height - 1; -1 on the free-node list
//    14   2  count     entries in the node
//    16   2  free      free bytes of the entry area (2030 when empty)
//
// On disk every field is in the file's byte order; in the node cache the
// header is in host order while the entry area stays exactly as on disk.
// Entries are packed from byte 18; the bytes behind the last are zero.
#ifndef TARVEX_BTREE_NODE_FORMAT_H
#define TARVEX_BTREE_NODE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace tvx {

constexpr uint32_t kNodeHeaderSize = 18;
constexpr uint32_t kNoNode = 0xFFFFFFFFu;
constexpr int16_t kEmptyNodeFree = 2048 - 18;

#pragma pack(push, 1)
struct NodeHeader {
  uint32_t child0;
  uint32_t rightsib;
  uint32_t leftsib;
  int16_t level;
  int16_t count;
  int16_t free;
};
#pragma pack(pop)

static_assert(sizeof(NodeHeader) == kNodeHeaderSize);
static_assert(offsetof(NodeHeader, level) == 12);
static_assert(offsetof(NodeHeader, free) == 16);

}  // namespace tvx

#endif  // TARVEX_BTREE_NODE_FORMAT_H
