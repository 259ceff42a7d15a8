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
//    12     4  dirty   1 = the node differed from the disk
//    16     4  next    address of the next slot in the cache's list
//    20     4  stamp   update counter when the record was taken
//    24  2048  image   the node as it was
// The restore needs only `node` and `image`; the other words describe the
// process that wrote the record.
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
  uint32_t dirty;
  uint32_t next;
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

}  // namespace tvx

#endif  // TARVEX_FORMAT_BEFORE_IMAGE_H
