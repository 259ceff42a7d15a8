// layout.cc - the direct node reader of layout.h.
#include "layout.h"

#include <cstring>

#include "tool.h"

namespace tvxtool::layout {

RawFile::~RawFile() {
  if (file_) std::fclose(file_);
}

bool RawFile::open(const std::string& name) {
  file_ = std::fopen(name.c_str(), "rb");
  if (!file_) return false;
  // A file shorter than the header fails here with the handle still open, and the destructor
  // closes it.
  uint8_t header[kHeaderSize];
  if (std::fread(header, 1, kHeaderSize, file_) != kHeaderSize) return false;
  order_ = tvx::header_order(header);
  reversed_ = tvx::is_reversed(order_);
  return true;
}

bool RawFile::marker_set() {
  uint8_t word[2];
  if (!file_ || !seek_to(file_, kMarkerOffset)) return false;
  if (std::fread(word, 1, 2, file_) != 2) return false;
  return tvx::marker_reads_set(tvx::load16(word, order_));
}

bool RawFile::read_node(uint32_t n, NodeHeader* header, uint8_t* bytes) {
  uint8_t buf[kNodeSize];
  if (!file_) return false;
  // The product needs 64 bits: with 2048-byte nodes, node 2097152 already gives 4294967296, which
  // 32 bits would wrap to 0.
  const uint64_t offset = kFirstNodeOffset + static_cast<uint64_t>(kNodeSize) * n;
  if (!seek_to(file_, offset)) return false;
  if (std::fread(buf, 1, kNodeSize, file_) != kNodeSize) return false;
  // This copy comes before the conversion, which works in place on buf, so the caller gets the
  // header bytes still in the file's order.
  if (bytes) std::memcpy(bytes, buf, kNodeSize);
  tvx::convert_node_header(buf, order_);
  std::memcpy(header, buf, sizeof *header);
  return true;
}

LeafCounts leaf_counts(const std::string& name) {
  LeafCounts out;
  RawFile raw;
  if (!raw.open(name)) return out;
  NodeHeader h;
  // The first node that cannot be read in full ends the loop. Nodes are visited in rising order,
  // so the list is sorted, as leaf_change needs.
  for (uint32_t n = 0; raw.read_node(n, &h); ++n)
    if (h.level == 0) out.emplace_back(n, h.count);
  return out;
}

LeafChange leaf_change(const LeafCounts& before, const LeafCounts& after) {
  LeafChange change;
  size_t j = 0;
  // Both lists are walked in step, with j only moving forward. A leaf with 12 entries before and 9
  // after adds 3 to entries and its number to leaves; one whose count stayed or grew adds nothing.
  for (const auto& [node, count] : before) {
    while (j < after.size() && after[j].first < node) ++j;
    if (j < after.size() && after[j].first == node && after[j].second < count) {
      change.entries += static_cast<uint64_t>(count - after[j].second);
      change.leaves.push_back(node);
    }
  }
  return change;
}

}  // namespace tvxtool::layout
