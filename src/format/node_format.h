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
#ifndef TARVEX_FORMAT_NODE_FORMAT_H
#define TARVEX_FORMAT_NODE_FORMAT_H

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

// Entries (from byte 18, packed, ascending, no gaps):
//
//   off size field   leaf entry (level 0)        branch entry (level > 0)
//     0   1  length  key + fragment + 6          key + 10
//     1   1  ndx     index number 1..50          of the separating entry
//     2   1  dbyte   bits 0..6 fragment number,  of the separating entry
//                    bit 7 last fragment
//     3   4  rcval   record value (file order)   of the separating entry
//     7   L  key     index's key type, file order
//   7+L   ..         data fragment               child u32 (file order):
//                                                entries greater than this one
//
// An entry takes length + 1 bytes.  The byte behind the last entry is 0
// and serves as the end slot.  Order: ndx, key, rcval, fragment number.
#pragma pack(push, 1)
struct EntryHeader {
  uint8_t length;
  uint8_t ndx;
  uint8_t dbyte;
  uint32_t rcval;
};
#pragma pack(pop)
static_assert(sizeof(EntryHeader) == 7);
static_assert(offsetof(EntryHeader, rcval) == 3);

constexpr int kEntryKeyOffset = sizeof(EntryHeader);
constexpr int kLeafOverhead = 6;     // length byte value beyond key and fragment
constexpr int kBranchOverhead = 10;  // length byte value beyond the key
constexpr int kChildSize = 4;        // child number: the last 4 bytes of a branch entry
constexpr int kEntryRoom = 244;      // key + fragment of one leaf entry
constexpr int kKeyLimit = 243;       // stored keys are shorter than this
constexpr uint8_t kLastFragment = 0x80;
constexpr uint8_t kFragmentMask = 0x7F;
constexpr int kMaxFragments = 128;   // fragment numbers 0..127
constexpr int kMaxEntries = 290;     // the most entries a searched node may claim
// Split thresholds: a node in the middle of its level splits in halves, the
// rightmost one only sheds what overflows (ascending inserts fill it).
constexpr int kSplitHalf = 1015;
constexpr int kSplitFull = 2030;

inline int fragment_number(uint8_t dbyte) { return dbyte & kFragmentMask; }
inline bool last_fragment(uint8_t dbyte) { return (dbyte & kLastFragment) != 0; }
inline int entry_size(const uint8_t* e) { return e[0] + 1; }

// A node on the free-node list (header in host order): level -1, no
// entries, the whole entry area free, child0 and leftsib none.  Its rightsib
// is the next free node.
inline bool free_node_form(const NodeHeader* h) {
  return h->level == -1 && h->count == 0 && h->free == kEmptyNodeFree && h->child0 == kNoNode &&
         h->leftsib == kNoNode;
}

}  // namespace tvx

#endif  // TARVEX_FORMAT_NODE_FORMAT_H
