// before_image.h - the record a backup image file receives for a node
// before its first change in a write access.
//
// Image file layout: the file header (558 bytes, as in file_header.h, with
// the update counter of the write access) at offset 0, then before-image
// record k at 1024 + 2072 k.  A record is a node cache slot as it stands in
// memory (the cache keeps its slots in exactly this layout), with the node
// header converted to the file's byte order:
//
//   off  size  field
//     0     4  owner   address of the writing ControlBlock (32-bit)
//     4     4  handle  that block's file handle
//     8     4  node    node number
//    12     4  mark    kBeforeImageMark (the slot's dirty word in images
//                      written before the mark existed)
//    16     4  check   checksum of node, stamp and image (the slot's list
//                      link in older images)
//    20     4  stamp   update counter when the record was taken
//    24  2048  image   the node as it was
// The descriptor words are in the writing machine's order, the node header
// in the indexed file's.  The restore reads `node`, `stamp` and `image`; a
// record with the mark whose checksum does not match was torn by a crash
// and ends the list of records to apply.  `owner` and `handle` describe
// the process that wrote the record.
#ifndef TARVEX_FORMAT_BEFORE_IMAGE_H
#define TARVEX_FORMAT_BEFORE_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "format/file_header.h"

namespace tvx {

#pragma pack(push, 1)
struct BeforeImageRecord {
  uint32_t owner;
  uint32_t handle;
  uint32_t node;
  uint32_t mark;
  uint32_t check;
  uint32_t stamp;
  uint8_t image[kNodeSize];
};
#pragma pack(pop)
static_assert(sizeof(BeforeImageRecord) == 2072);
static_assert(offsetof(BeforeImageRecord, stamp) == 20);
static_assert(offsetof(BeforeImageRecord, image) == 24);

constexpr uint32_t kBeforeImageSize = sizeof(BeforeImageRecord);
// Record k lies at kFirstNodeOffset + kBeforeImageSize * k.
constexpr uint32_t kFirstBeforeImageOffset = kFirstNodeOffset;
constexpr uint32_t kBeforeImageMark = 0x42495654u;  // "TVIB" in a little-endian dump

// FNV-1a over the node number, the stamp and the node bytes.
inline uint32_t before_image_checksum(const BeforeImageRecord& r) {
  uint32_t h = 2166136261u;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  };
  mix(reinterpret_cast<const uint8_t*>(&r.node), 4);
  mix(reinterpret_cast<const uint8_t*>(&r.stamp), 4);
  mix(r.image, kNodeSize);
  return h;
}

}  // namespace tvx

#endif  // TARVEX_FORMAT_BEFORE_IMAGE_H
