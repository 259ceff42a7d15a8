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
  return tvx::load16(word, order_) == kMarkerSet;
}

bool RawFile::read_node(uint32_t n, NodeHeader* header, uint8_t* bytes) {
  uint8_t buf[kNodeSize];
  if (!file_) return false;
  const uint64_t offset = kFirstNodeOffset + static_cast<uint64_t>(kNodeSize) * n;
  if (!seek_to(file_, offset)) return false;
  if (std::fread(buf, 1, kNodeSize, file_) != kNodeSize) return false;
  if (bytes) std::memcpy(bytes, buf, kNodeSize);
  tvx::convert_node_header(buf, order_);
  std::memcpy(header, buf, sizeof *header);
  return true;
}

}  // namespace tvxtool::layout
