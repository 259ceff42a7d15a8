// file_header.h - the 558-byte index file header and the file layout.
//
// File layout:
//   0 .. 557        file header (below)
//   558 .. 1009     never written; 559 .. 949 are region-lock targets only
//   1010 .. 1011    write-in-progress marker (u16, file byte order):
//                   0x33BD while a write is in progress, 0 when clean;
//                   any other value is a marker write cut short (one
//                   byte of the two reached the file) and reads as set
//   1012 .. 1023    never written
//   1024 + 2048 n   node n, 2048 bytes each
//
// Header (every u32/i32 is converted to and from the file's byte order as a
// whole when the header is read or written; byte areas never are):
//   off  size field      meaning                                   at create
//     0    4  updcount   update counter, never 0 once written      1
//     4    4  magic      'V' (86)
//     8    4  byteorder  raw bytes: 01 00 00 00 host / 00 00 00 01 reversed
//    12    4  root0      root node of tree 0                       0
//    16    4  magic      'A'   20 magic 'L'   24 magic 'I'
//    28    4  height0    levels of tree 0                          1
//    32    4  magic      'D'
//    36    4  nodenext   next never-used node                      1
//    40    4  magic      'A'
//    44    4  nextrec    next record number (cnextrec)             1
//    48    4  magic      'T'
//    52    4  nodesize   nodes the file extends over               3
//    56    4  magic      '1'
//    60    4  freehead   first free node, -1 none                  -1
//    64    4  freeids    reusable record ids kept in index 48      0
//    68    4  reccount   cgetcnt/csetcnt counter                   0
//    72    4  custlen    custom area length 0..100                 0
//    76   16  reserved   zero
//    92  100  custdata   custom area, zero behind custlen
//   192   52  keytypes   key type of index k at 192 + k            byte 242 = 2
//   244    4  reserved   zero
//   248   52  treeof     tree of index k at 247 + k (k = 1..52)
//   300   50  heights    height of tree t at 299 + t (t = 1..50)
//   350  200  roots      root of tree t at 346 + 4t (t = 1..50)
//   550    4  loghead    current transaction log, -1 none          -1
//   554    4  logkept    last kept transaction log, -1 none        -1
#ifndef TARVEX_FORMAT_FILE_HEADER_H
#define TARVEX_FORMAT_FILE_HEADER_H

#include <cstddef>
#include <cstdint>

namespace tvx {

constexpr uint32_t kHeaderSize = 558;
constexpr uint32_t kMarkerOffset = 1010;
constexpr uint16_t kMarkerSet = 0x33BD;
// A short write of the marker's set or clear leaves one byte of 0x33BD
// (0x00BD, 0x3300 in either byte order): the write that was under way
// never finished, so the file counts as left in the middle of a write, as
// with the whole marker.  Nothing else writes these bytes.
constexpr bool marker_reads_set(uint16_t value) { return value != 0; }
constexpr uint32_t kNodeSize = 2048;
constexpr uint32_t kFirstNodeOffset = 1024;
constexpr uint32_t kCustomMax = 100;
// Tree 0 (`root0`, `height0`) and the further trees 1..50 (`roots`,
// `heights`); `treeof` names an index's tree.
constexpr uint32_t kMaxTree = 50;
// Levels a tree may have: a descent records one node per level in the
// block's 20-word `path`.
constexpr uint32_t kMaxHeight = 20;
// Nodes whose byte offset still fits a 32-bit signed file position.
constexpr uint32_t kMaxNodes = (0x7FFFFFFFu - kFirstNodeOffset) / kNodeSize;

#pragma pack(push, 1)
struct FileHeader {
  uint32_t updcount;
  uint32_t magic_v;
  uint8_t byteorder[4];
  uint32_t root0;
  uint32_t magic_a;
  uint32_t magic_l;
  uint32_t magic_i;
  uint32_t height0;
  uint32_t magic_d;
  uint32_t nodenext;
  uint32_t magic_a2;
  uint32_t nextrec;
  uint32_t magic_t;
  uint32_t nodesize;
  uint32_t magic_1;
  int32_t freehead;
  uint32_t freeids;
  uint32_t reccount;
  int32_t custlen;
  uint8_t reserved76[16];
  uint8_t custdata[100];
  uint8_t keytypes[52];
  uint8_t reserved244[4];
  uint8_t treeof[52];
  uint8_t heights[50];
  uint32_t roots[50];
  int32_t loghead;
  int32_t logkept;
};
#pragma pack(pop)

static_assert(sizeof(FileHeader) == kHeaderSize);
static_assert(offsetof(FileHeader, byteorder) == 8);
static_assert(offsetof(FileHeader, magic_1) == 56);
static_assert(offsetof(FileHeader, custlen) == 72);
static_assert(offsetof(FileHeader, custdata) == 92);
static_assert(offsetof(FileHeader, keytypes) == 192);
static_assert(offsetof(FileHeader, treeof) == 248);
static_assert(offsetof(FileHeader, heights) == 300);
static_assert(offsetof(FileHeader, roots) == 350);
static_assert(offsetof(FileHeader, loghead) == 550);
static_assert(offsetof(FileHeader, logkept) == 554);

// The magic words and the values they must hold.
struct MagicWord {
  uint32_t FileHeader::*field;
  uint32_t value;
};
inline constexpr MagicWord kMagicWords[] = {
    {&FileHeader::magic_v, 'V'}, {&FileHeader::magic_a, 'A'},  {&FileHeader::magic_l, 'L'},
    {&FileHeader::magic_i, 'I'}, {&FileHeader::magic_d, 'D'},  {&FileHeader::magic_a2, 'A'},
    {&FileHeader::magic_t, 'T'}, {&FileHeader::magic_1, '1'},
};

}  // namespace tvx

#endif  // TARVEX_FORMAT_FILE_HEADER_H
