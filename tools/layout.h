// layout.h - reading an index file's nodes directly, for what the library's
// calls do not tell: node counts and fill per tree level, the free-node
// list, and the write-in-progress marker.
//
// The file, as the library lays it out:
//   0 .. 557       header (byte-order word at offset 8)
//   1010 .. 1011   write-in-progress marker, u16: 0x33BD while a write runs
//   1024 + 2048 n  node n; its first 18 bytes are the node header
//                    0 child0  u32   leftmost child (branch), 0 (leaf)
//                    4 rightsib u32  next node on the level, 0xFFFFFFFF none
//                    8 leftsib u32   previous node on the level
//                   12 level   i16   0 leaf; -1 on the free-node list
//                   14 count   i16   entries
//                   16 free    i16   free bytes of the 2030-byte entry area
//                 then the entries, each a length byte L and L more bytes;
//                 byte 1 of an entry is its index number, byte 2 its
//                 fragment byte (bits 0..6 the fragment number).
// Every multi-byte field is in the file's byte order: the byte-order word
// reads 01 00 00 00 in a file of the host's order, 00 00 00 01 reversed.
//
// The reader opens a second, read-only handle of its own; callers hold read
// access through the library meanwhile, so no writer is half-way through.
#ifndef TARVEX_TOOLS_LAYOUT_H
#define TARVEX_TOOLS_LAYOUT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tvxtool::layout {

constexpr uint32_t kHeaderSize = 558;
constexpr uint32_t kByteOrderOffset = 8;
constexpr uint32_t kMarkerOffset = 1010;
constexpr uint16_t kMarkerSet = 0x33BD;
constexpr uint32_t kFirstNodeOffset = 1024;
constexpr uint32_t kNodeSize = 2048;
constexpr uint32_t kNodeHeaderSize = 18;
constexpr int kEntryArea = kNodeSize - kNodeHeaderSize;  // 2030
constexpr uint32_t kNoNode = 0xFFFFFFFFu;
constexpr int kMaxEntries = 290;  // a node holding more is damaged

struct NodeHeader {
  uint32_t child0 = 0;
  uint32_t rightsib = kNoNode;
  uint32_t leftsib = kNoNode;
  int16_t level = 0;
  int16_t count = 0;
  int16_t free = 0;
};

// One leaf entry as seen by the walk over a node.
struct EntryInfo {
  int ndx;        // index number
  int fragment;   // fragment number (0 = the first piece of an entry's data)
  int bytes;      // bytes taken in the node, length byte included
};

class RawFile {
 public:
  RawFile() = default;
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // False when the file cannot be opened or its header cannot be read.
  bool open(const std::string& name);
  bool reversed() const { return reversed_; }

  // The marker word: true when it reads 0x33BD.  False also when unreadable.
  bool marker_set();
  // Reads node n: its header, and the raw 2048 bytes when `bytes` is given.
  bool read_node(uint32_t n, NodeHeader* header, uint8_t* bytes = nullptr);

 private:
  uint32_t u32(const uint8_t* p) const;
  uint16_t u16(const uint8_t* p) const;

  std::FILE* file_ = nullptr;
  bool reversed_ = false;
};

// Walks the entries of a leaf node's bytes: calls `visit` for each entry
// and gives false when the entries do not fit the node (damage).
template <typename Visit>
bool for_each_entry(const uint8_t* node, int count, Visit visit) {
  uint32_t pos = kNodeHeaderSize;
  for (int i = 0; i < count; i++) {
    if (pos + 3 > kNodeSize) return false;
    const int len = node[pos];
    if (len < 6 || pos + 1 + len > kNodeSize) return false;
    visit(EntryInfo{node[pos + 1], node[pos + 2] & 127, len + 1});
    pos += 1 + len;
  }
  return true;
}

}  // namespace tvxtool::layout

#endif  // TARVEX_TOOLS_LAYOUT_H
