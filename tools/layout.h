// layout.h - reading an index file's nodes directly, for what the library's
// calls do not tell: node counts and fill per tree level, the free-node
// list, and the write-in-progress marker.
//
// The file layout, the node header and the entries are the library's own
// (format/file_header.h, format/node_format.h); every multi-byte field is in
// the file's byte order, converted here as the library converts it
// (format/byteorder.h).
//
// The reader opens a second, read-only handle of its own; callers hold read
// access through the library meanwhile, so no writer is half-way through.
#ifndef TARVEX_TOOLS_LAYOUT_H
#define TARVEX_TOOLS_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "format/byteorder.h"
#include "format/file_header.h"
#include "format/node_format.h"

namespace tvxtool::layout {

using tvx::kFirstNodeOffset;
using tvx::kHeaderSize;
using tvx::kMarkerOffset;
using tvx::kMarkerSet;
using tvx::kMaxEntries;  // a node holding more is damaged
using tvx::kNodeHeaderSize;
using tvx::kNodeSize;
using tvx::kNoNode;
using tvx::NodeHeader;
constexpr int kEntryArea = tvx::kEmptyNodeFree;  // 2030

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
  std::FILE* file_ = nullptr;
  uint32_t order_ = tvx::kHostOrder;  // conversion flag of the file
  bool reversed_ = false;
};

// Walks the entries of a leaf node's bytes: calls `visit` for each entry
// and gives false when the entries do not fit the node (damage).
template <typename Visit>
bool for_each_entry(const uint8_t* node, int count, Visit visit) {
  uint32_t pos = kNodeHeaderSize;
  for (int i = 0; i < count; i++) {
    if (pos + offsetof(tvx::EntryHeader, rcval) > kNodeSize) return false;
    const int len = node[pos];
    if (len < tvx::kLeafOverhead || pos + 1 + len > kNodeSize) return false;
    visit(EntryInfo{node[pos + offsetof(tvx::EntryHeader, ndx)],
                    tvx::fragment_number(node[pos + offsetof(tvx::EntryHeader, dbyte)]), len + 1});
    pos += 1 + len;
  }
  return true;
}

// The entry count of every leaf (level 0) among the file's nodes, by node
// number; nodes of other levels, and unreadable ones, are left out.  For
// telling which leaves a repair changed.
using LeafCounts = std::vector<std::pair<uint32_t, int>>;
LeafCounts leaf_counts(const std::string& name);

// What a repair took out: entries, and the leaves they came from.
struct LeafChange {
  uint64_t entries = 0;
  std::vector<uint32_t> leaves;
};
LeafChange leaf_change(const LeafCounts& before, const LeafCounts& after);

}  // namespace tvxtool::layout

#endif  // TARVEX_TOOLS_LAYOUT_H
