// layout.cc - the direct node reader of layout.h.
#include "layout.h"

#include <cstring>
#include <utility>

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
  // Byte 8 is 1 in a file of the host's order, whatever the host.
  reversed_ = header[kByteOrderOffset] != 1;
  return true;
}

uint32_t RawFile::u32(const uint8_t* p) const {
  uint8_t b[4];
  std::memcpy(b, p, 4);
  if (reversed_) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  }
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

uint16_t RawFile::u16(const uint8_t* p) const {
  uint8_t b[2] = {p[0], p[1]};
  if (reversed_) std::swap(b[0], b[1]);
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}

bool RawFile::marker_set() {
  uint8_t word[2];
  if (!file_ || !seek_to(file_, kMarkerOffset)) return false;
  if (std::fread(word, 1, 2, file_) != 2) return false;
  return u16(word) == kMarkerSet;
}

bool RawFile::read_node(uint32_t n, NodeHeader* header, uint8_t* bytes) {
  uint8_t buf[kNodeSize];
  if (!file_) return false;
  const uint64_t offset = kFirstNodeOffset + static_cast<uint64_t>(kNodeSize) * n;
  if (!seek_to(file_, offset)) return false;
  if (std::fread(buf, 1, kNodeSize, file_) != kNodeSize) return false;
  header->child0 = u32(buf + 0);
  header->rightsib = u32(buf + 4);
  header->leftsib = u32(buf + 8);
  header->level = static_cast<int16_t>(u16(buf + 12));
  header->count = static_cast<int16_t>(u16(buf + 14));
  header->free = static_cast<int16_t>(u16(buf + 16));
  if (bytes) std::memcpy(bytes, buf, kNodeSize);
  return true;
}

}  // namespace tvxtool::layout
