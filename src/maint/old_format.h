// old_format.h - the layout of an index file of the earlier format, which
// only the conversion reads.
//
// Every integer is in the host's byte order (the earlier format had no
// byte-order flag).  Nodes are 1024 bytes; keys are NUL-terminated strings.
//
// File:
//   off            size  content
//     0              28  header: u8; five (u16, u8); (u32, u8); (u16, u8); u32
//    16               4  within it, the next record number (the only field used)
//   1024 + 1024 k  1024  node k (k = 0, 1, 2 ...), up to the end of the file
//
// Node:
//   off  size  field
//     0     2  level    i16, 0 = leaf
//     2     2  count    i16, entries in the node, at most 150
//     4     8  unused
//    12   ...  entries, packed one after the other
//
// Entry (K = the key's characters):
//   off    size         field
//     0       1         length: bytes that follow this byte
//     1       1         ndx     index number 1..50
//     2     K+1         key     K characters and a NUL
//   K+3       4         rcval   record value
//   K+7       1         fbyte   fragment byte (as in the present format)
//   K+8  length-K-7     data
//
// Nothing in an old file is trusted: an entry is used only when it ends
// inside its node, its NUL lies inside it and its key fits the present
// limit (241 characters).
#ifndef TARVEX_MAINT_OLD_FORMAT_H
#define TARVEX_MAINT_OLD_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace tvx::old_format {

constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kNextRecOffset = 16;
constexpr uint32_t kNodeSize = 1024;
constexpr uint32_t kFirstNodeOffset = 1024;
// Node k lies at kFirstNodeOffset + kNodeSize * k; this many nodes keep
// every node's offset inside a 32-bit file position.
constexpr uint32_t kMaxNodes = (0xFFFFFFFFu - kFirstNodeOffset) / kNodeSize;

#pragma pack(push, 1)
struct Header {
  uint8_t first;
  uint8_t pairs[5][3];
  uint32_t nextrec;
  uint8_t after_nextrec;
  uint8_t pair[3];
  uint32_t last;
};
struct NodeHeader {
  int16_t level;
  int16_t count;
  uint8_t unused[8];
};
#pragma pack(pop)
static_assert(sizeof(Header) == kHeaderSize);
static_assert(offsetof(Header, nextrec) == kNextRecOffset);
static_assert(sizeof(NodeHeader) == 12);
static_assert(offsetof(NodeHeader, count) == 2);

constexpr uint32_t kEntriesOffset = sizeof(NodeHeader);
constexpr int kMaxEntries = 150;

// Entry offsets; those behind the key count from its NUL (K + 2).
constexpr int kEntryNdx = 1;
constexpr int kEntryKey = 2;
constexpr int kAfterKeyRcval = 1;  // rcval at K + 3
constexpr int kAfterKeyFbyte = 5;  // fbyte at K + 7
constexpr int kAfterKeyData = 6;   // data at K + 8
// Bytes an entry's length counts besides the key's characters and data:
// ndx, NUL, rcval, fbyte.
constexpr int kEntryOverhead = 7;

}  // namespace tvx::old_format

#endif  // TARVEX_MAINT_OLD_FORMAT_H
