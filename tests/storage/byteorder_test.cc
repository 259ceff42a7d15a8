// Byte-order conversion: primitives, file header, node header and keys.
// The word offsets below are written out on purpose: they are the on-disk
// layout the conversion must keep, checked independently of the structs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "format/byteorder.h"
#include "format/file_header.h"
#include "tarvex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Flags that mean "reversed": anything but 1, including values whose low
// byte is 1 (a flag must never be cut down to a byte).
const uint32_t kReversedFlags[] = {0, 2, 0x100, 0x101, 0xFFFFFFFF};

template <typename T>
Bytes bytes_of(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

Bytes reversed(Bytes b) { return Bytes(b.rbegin(), b.rend()); }

TEST(ByteOrder, Primitives) {
  for (uint32_t f : kReversedFlags) {
    SCOPED_TRACE(f);
    EXPECT_EQ(tvx::conv16(0x1234, f), 0x3412);
    EXPECT_EQ(tvx::conv32(0x12345678u, f), 0x78563412u);
    EXPECT_EQ(tvx::conv_float_bits(0x3F800000u, f), 0x0000803Fu);
    EXPECT_EQ(tvx::conv_double_bits(0x0123456789ABCDEFull, f), 0xEFCDAB8967452301ull);
  }
  EXPECT_EQ(tvx::conv16(0x1234, 1), 0x1234);
  EXPECT_EQ(tvx::conv32(0x12345678u, 1), 0x12345678u);
  EXPECT_EQ(tvx::conv_float_bits(0x3F800000u, 1), 0x3F800000u);
  EXPECT_EQ(tvx::conv_double_bits(0x0123456789ABCDEFull, 1), 0x0123456789ABCDEFull);
}

TEST(ByteOrder, FlagIsFirstByteOfTheWord) {
  const uint8_t host[4] = {1, 0, 0, 0}, rev[4] = {0, 0, 0, 1};
  EXPECT_FALSE(tvx::is_reversed(tvx::order_flag(host)));
  EXPECT_TRUE(tvx::is_reversed(tvx::order_flag(rev)));
  ControlBlock cb{};
  std::memcpy(cb.byteorder, rev, 4);
  EXPECT_TRUE(tvx::is_reversed(tvx::file_order(&cb)));
  std::memcpy(cb.byteorder, host, 4);
  EXPECT_FALSE(tvx::is_reversed(tvx::file_order(&cb)));
}

TEST(ByteOrder, UnalignedLoadsAndStores) {
  uint8_t buf[8] = {0xAA, 0x11, 0x22, 0x33, 0x44, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(tvx::load32(buf + 1, 1), 0x44332211u);
  EXPECT_EQ(tvx::load32(buf + 1, 0), 0x11223344u);
  EXPECT_EQ(tvx::load16(buf + 1, 1), 0x2211);
  EXPECT_EQ(tvx::load16(buf + 1, 0), 0x1122);

  tvx::store32(buf + 3, 0x01020304u, 0);
  EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{0xAA, 0x11, 0x22, 0x01, 0x02, 0x03, 0x04, 0xDD}));
  tvx::store16(buf + 1, 0x0506, 1);
  EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{0xAA, 0x06, 0x05, 0x01, 0x02, 0x03, 0x04, 0xDD}));
  EXPECT_EQ(tvx::load32(buf + 3, 0), 0x01020304u);
}

// In-place conversions keep every bit pattern, NaNs included.
TEST(ByteOrder, FloatPatternsSurvive) {
  const uint32_t floats[] = {0x7F800001u, 0x7FA00000u, 0xFFBFFFFFu, 0x7FC00000u, 0x00000001u, 0x80000000u};
  const uint64_t doubles[] = {0x7FF0000000000001ull, 0x7FF4000000000000ull, 0xFFF7FFFFFFFFFFFFull,
                              0x0000000000000001ull};
  for (uint32_t bits : floats) {
    uint8_t b[4];
    std::memcpy(b, &bits, 4);
    tvx::conv32_at(b, 0);
    EXPECT_EQ(tvx::load32(b, 0), bits);
    tvx::conv32_at(b, 0);
    EXPECT_EQ(tvx::load32(b, 1), bits);
  }
  for (uint64_t bits : doubles) {
    uint8_t b[8];
    std::memcpy(b, &bits, 8);
    tvx::conv64_at(b, 0);
    EXPECT_EQ(Bytes(b, b + 8), reversed(bytes_of(bits)));
    tvx::conv64_at(b, 0);
    EXPECT_EQ(Bytes(b, b + 8), bytes_of(bits));
  }
}

// ---- file header ----------------------------------------------------------

std::set<size_t> header_word_offsets() {
  std::set<size_t> w = {0, 4, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 550, 554};
  for (size_t off = 350; off < 550; off += 4) w.insert(off);
  return w;
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(ByteOrder, HeaderConvertsExactlyTheWords) {
  const std::set<size_t> words = header_word_offsets();
  const Bytes orig = pattern(tvx::kHeaderSize);
  for (uint32_t f : kReversedFlags) {
    SCOPED_TRACE(f);
    auto buf = std::make_unique<uint8_t[]>(tvx::kHeaderSize);  // exact size: ASan sees overruns
    std::memcpy(buf.get(), orig.data(), orig.size());
    tvx::convert_header(buf.get(), f);
    for (size_t i = 0; i < tvx::kHeaderSize; i++) {
      size_t start = SIZE_MAX;  // the word holding byte i, if any
      for (size_t w : words)
        if (i >= w && i < w + 4) start = w;
      if (start == SIZE_MAX) {
        EXPECT_EQ(buf[i], orig[i]) << "byte " << i << " belongs to no word and must not change";
      } else {
        EXPECT_EQ(buf[i], orig[start + 3 - (i - start)]) << "byte " << i;
      }
    }
    tvx::convert_header(buf.get(), f);
    EXPECT_EQ(Bytes(buf.get(), buf.get() + tvx::kHeaderSize), orig);
  }
}

TEST(ByteOrder, HeaderByteAreasNeverChange) {
  // The byte-order word and the byte areas, by their documented ranges.
  const std::pair<size_t, size_t> areas[] = {{8, 11}, {76, 91}, {92, 191}, {192, 243}, {244, 247}, {248, 299}, {300, 349}};
  const Bytes orig = pattern(tvx::kHeaderSize);
  Bytes buf = orig;
  tvx::convert_header(buf.data(), 0);
  for (auto [lo, hi] : areas)
    for (size_t i = lo; i <= hi; i++) EXPECT_EQ(buf[i], orig[i]) << "byte " << i;
}

TEST(ByteOrder, HeaderWithHostFlagIsUntouched) {
  const Bytes orig = pattern(tvx::kHeaderSize);
  Bytes buf = orig;
  tvx::convert_header(buf.data(), 1);
  EXPECT_EQ(buf, orig);
}

TEST(ByteOrder, HeaderOrderComesFromItsOwnWord) {
  tvx::FileHeader h{};
  h.updcount = 5;
  h.roots[49] = 0x01020304u;
  h.loghead = -1;
  h.byteorder[3] = 1;  // 00 00 00 01: reversed
  Bytes buf = bytes_of(h);
  const uint32_t flag = tvx::header_order(buf.data());
  EXPECT_TRUE(tvx::is_reversed(flag));
  tvx::convert_header(buf.data(), flag);  // to file order
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), (Bytes{0, 0, 0, 5}));
  EXPECT_EQ(Bytes(buf.begin() + 546, buf.begin() + 550), (Bytes{1, 2, 3, 4}));
  // Reading back: the flag is still readable from the converted buffer.
  tvx::convert_header(buf.data(), tvx::header_order(buf.data()));
  EXPECT_EQ(buf, bytes_of(h));
}

// ---- node header ----------------------------------------------------------

TEST(ByteOrder, NodeHeaderConvertsOnlyTheHeader) {
  const Bytes orig = pattern(tvx::kNodeSize);
  for (uint32_t f : kReversedFlags) {
    SCOPED_TRACE(f);
    Bytes node = orig;
    tvx::convert_node_header(node.data(), f);
    for (size_t w : {0, 4, 8})
      EXPECT_EQ(Bytes(node.begin() + w, node.begin() + w + 4), reversed(Bytes(orig.begin() + w, orig.begin() + w + 4)));
    for (size_t h : {12, 14, 16})
      EXPECT_EQ(Bytes(node.begin() + h, node.begin() + h + 2), reversed(Bytes(orig.begin() + h, orig.begin() + h + 2)));
    EXPECT_TRUE(std::equal(node.begin() + 18, node.end(), orig.begin() + 18)) << "entry area changed";
    tvx::convert_node_header(node.data(), f);
    EXPECT_EQ(node, orig);
  }
  Bytes node = orig;
  tvx::convert_node_header(node.data(), 1);
  EXPECT_EQ(node, orig);
}

TEST(ByteOrder, NodeHeaderFieldsReadBack) {
  tvx::NodeHeader h{0x11223344u, tvx::kNoNode, 7, -1, 3, tvx::kEmptyNodeFree};
  uint8_t node[tvx::kNodeSize] = {};
  std::memcpy(node, &h, sizeof h);
  tvx::convert_node_header(node, 0);
  EXPECT_EQ(tvx::load32(node + offsetof(tvx::NodeHeader, child0), 0), 0x11223344u);
  EXPECT_EQ(tvx::load32(node + offsetof(tvx::NodeHeader, leftsib), 0), 7u);
  EXPECT_EQ(static_cast<int16_t>(tvx::load16(node + offsetof(tvx::NodeHeader, level), 0)), -1);
  EXPECT_EQ(tvx::load16(node + offsetof(tvx::NodeHeader, free), 0), 2030);
}

// ---- keys -----------------------------------------------------------------


struct KeyConvCase {
  int type;
  Bytes key;      // host order
  Bytes reversed; // file order
};

const KeyConvCase kKeyCases[] = {
    {TVX_KEY_LONGDIFF, {0x78, 0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0x78}},
    {TVX_KEY_LONG, {0x78, 0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0x78}},
    {TVX_KEY_SHORT, {0x34, 0x12}, {0x12, 0x34}},
    {TVX_KEY_USHORT, {0xFF, 0x00}, {0x00, 0xFF}},
    {TVX_KEY_FLOAT, {0x00, 0x00, 0xC0, 0x3F}, {0x3F, 0xC0, 0x00, 0x00}},
    // 1.0 as a double.
    {TVX_KEY_DOUBLE, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    // The type is bits 0..4 of the byte.
    {0x20 | TVX_KEY_LONG, {1, 2, 3, 4}, {4, 3, 2, 1}},
    // Types without words.
    {TVX_KEY_STRING, {'a', 'b', 0}, {'a', 'b', 0}},
    {TVX_KEY_ISTRING, {'a', 'b', 0}, {'a', 'b', 0}},
    {TVX_KEY_COUNTED, {2, 1, 2}, {2, 1, 2}},
    {TVX_KEY_BYTES6, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    {TVX_KEY_REC16, {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {TVX_KEY_REC18, {2, 1, 2}, {2, 1, 2}},
    {TVX_KEY_COUNTED18, {2, 1, 2}, {2, 1, 2}},
    {TVX_KEY_COUNTED19, {2, 1, 2}, {2, 1, 2}},
    {TVX_KEY_COUNTED20, {2, 1, 2}, {2, 1, 2}},
    {11, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {15, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {21, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {31, {1, 2, 3, 4}, {1, 2, 3, 4}},
};

// A block with a segment table for index 3.
struct KeyBlock {
  ControlBlock cb{};
  std::vector<TvxSegment> table;
  explicit KeyBlock(const std::vector<int>& types = {}) {
    for (int t : types) table.push_back(TvxSegment{static_cast<uint8_t>(t), 0, 0, 0, {}});
    table.push_back(TvxSegment{TVX_KEY_END_SEGMENTS, 0, 0, 0, {}});
    cb.segtabs[3] = table.data();
  }
};

// Converts a copy of `key` held in a heap block of exactly its size.
Bytes convert(const ControlBlock& cb, int ndx, const Bytes& key, int type, uint32_t from, uint32_t to) {
  auto buf = std::make_unique<uint8_t[]>(key.size());
  std::memcpy(buf.get(), key.data(), key.size());
  tvx::convert_key(&cb, ndx, buf.get(), type, from, to);
  return Bytes(buf.get(), buf.get() + key.size());
}

TEST(KeyConversion, ByType) {
  KeyBlock b;
  for (const auto& c : kKeyCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(convert(b.cb, 3, c.key, c.type, 1, 0), c.reversed);
    EXPECT_EQ(convert(b.cb, 3, c.reversed, c.type, 0, 1), c.key);
  }
}

TEST(KeyConversion, FromToRule) {
  struct {
    uint32_t from, to;
    bool converts;
  } rules[] = {{1, 0, true}, {0, 1, true}, {1, 2, true}, {2, 1, true}, {0x101, 1, true},
               {1, 1, false}, {0, 0, false}, {0, 2, false}, {2, 0, false}};
  KeyBlock b;
  const Bytes key = {1, 2, 3, 4};
  for (auto r : rules) {
    SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
    EXPECT_EQ(convert(b.cb, 3, key, TVX_KEY_LONG, r.from, r.to), r.converts ? reversed(key) : key);
  }
}

TEST(KeyConversion, ToFileOrderTwiceReversesOnce) {
  KeyBlock b;
  uint8_t key[4] = {7, 0, 0, 0};
  tvx::convert_key(&b.cb, 3, key, TVX_KEY_LONGDIFF, 1, 0);
  tvx::convert_key(&b.cb, 3, key, TVX_KEY_LONGDIFF, 0, 0);
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{0, 0, 0, 7}));
}

TEST(KeyConversion, HostFlagChangesNothingForAnyType) {
  KeyBlock b({TVX_KEY_LONG, TVX_KEY_SHORT, TVX_KEY_DOUBLE});
  const Bytes key = {14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  for (int type = 0; type < 32; type++) {
    SCOPED_TRACE(type);
    EXPECT_EQ(convert(b.cb, 3, key, type, 1, 1), key);
  }
}

TEST(KeyConversion, OnlyIndexes1To50) {
  KeyBlock b;
  const Bytes key = {1, 2, 3, 4};
  for (int ndx : {-1, 0, 51, 52, 1000}) EXPECT_EQ(convert(b.cb, ndx, key, TVX_KEY_LONG, 1, 0), key) << ndx;
  for (int ndx : {1, 50}) EXPECT_EQ(convert(b.cb, ndx, key, TVX_KEY_LONG, 1, 0), reversed(key)) << ndx;
}

TEST(KeyConversion, SignallingNanSurvivesTwoConversions) {
  KeyBlock b;
  // Reversed, these patterns are signalling NaNs (0x7F800001, 0x7FF0000000000001).
  const Bytes f = {0x7F, 0x80, 0x00, 0x01};
  const Bytes d = {0x7F, 0xF0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(convert(b.cb, 3, convert(b.cb, 3, f, TVX_KEY_FLOAT, 1, 0), TVX_KEY_FLOAT, 0, 1), f);
  EXPECT_EQ(convert(b.cb, 3, convert(b.cb, 3, d, TVX_KEY_DOUBLE, 1, 0), TVX_KEY_DOUBLE, 0, 1), d);
  EXPECT_EQ(convert(b.cb, 3, f, TVX_KEY_FLOAT, 1, 0), reversed(f));
}

TEST(KeyConversion, CompoundShortThenStringSwapsTwoBytes) {
  KeyBlock b({TVX_KEY_SHORT, TVX_KEY_STRING});
  const Bytes key = {6, 0x01, 0x02, 'a', 'b', 'c', 0};
  EXPECT_EQ(convert(b.cb, 3, key, TVX_KEY_COMPOUND, 1, 0), (Bytes{6, 0x02, 0x01, 'a', 'b', 'c', 0}));
}

TEST(KeyConversion, CompoundEverySegmentByItsType) {
  KeyBlock b({TVX_KEY_STRING, TVX_KEY_LONG, TVX_KEY_COUNTED, TVX_KEY_DOUBLE, TVX_KEY_USHORT});
  Bytes key = {0, 'x', 0, 1, 2, 3, 4, 2, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6};
  key[0] = static_cast<uint8_t>(key.size() - 1);
  const Bytes want = {key[0], 'x', 0, 4, 3, 2, 1, 2, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 6, 5};
  EXPECT_EQ(convert(b.cb, 3, key, TVX_KEY_COMPOUND, 1, 0), want);
  EXPECT_EQ(convert(b.cb, 3, want, TVX_KEY_COMPOUND, 0, 1), key);
}

TEST(KeyConversion, CompoundStopsAtTheEndOfTheKeyOrTable) {
  // The key holds one segment, the table three: only the first converts.
  KeyBlock more({TVX_KEY_LONG, TVX_KEY_LONG, TVX_KEY_LONG});
  EXPECT_EQ(convert(more.cb, 3, {4, 1, 2, 3, 4}, TVX_KEY_COMPOUND, 1, 0), (Bytes{4, 4, 3, 2, 1}));
  // The table holds one segment, the key two: the second stays.
  KeyBlock fewer({TVX_KEY_SHORT});
  EXPECT_EQ(convert(fewer.cb, 3, {4, 1, 2, 3, 4}, TVX_KEY_COMPOUND, 1, 0), (Bytes{4, 2, 1, 3, 4}));
  // An empty table, or none, leaves the key alone.
  KeyBlock empty;
  EXPECT_EQ(convert(empty.cb, 3, {2, 1, 2}, TVX_KEY_COMPOUND, 1, 0), (Bytes{2, 1, 2}));
  ControlBlock none{};
  EXPECT_EQ(convert(none, 3, {2, 1, 2}, TVX_KEY_COMPOUND, 1, 0), (Bytes{2, 1, 2}));
}

// Damaged keys and tables: nothing outside the key's L + 1 bytes is read or
// written (the keys sit in exact-size heap blocks), and the walk ends.
TEST(KeyConversion, DamagedCompoundKeysStayInside) {
  struct {
    std::vector<int> table;
    Bytes key, want;
  } cases[] = {
      // A 32-bit segment with only two bytes left: not touched.
      {{TVX_KEY_SHORT, TVX_KEY_LONG}, {4, 1, 2, 3, 4}, {4, 2, 1, 3, 4}},
      // The length byte is 0: nothing to convert.
      {{TVX_KEY_LONG}, {0}, {0}},
      // A string without its terminator inside the key, then a word.
      {{TVX_KEY_STRING, TVX_KEY_SHORT}, {3, 'a', 'b', 'c'}, {3, 'a', 'b', 'c'}},
      // A counted segment whose count runs past the key.
      {{TVX_KEY_COUNTED, TVX_KEY_SHORT}, {3, 9, 1, 2}, {3, 9, 1, 2}},
      // Unknown segment types have no length: the words after them convert.
      {{12, 25, TVX_KEY_SHORT}, {2, 1, 2}, {2, 2, 1}},
      // A compound segment inside a compound key is carried as counted bytes.
      {{TVX_KEY_COMPOUND, TVX_KEY_SHORT}, {5, 2, 7, 7, 1, 2}, {5, 2, 7, 7, 2, 1}},
      {{TVX_KEY_COMPOUND}, {3, 2, 1, 2}, {3, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    KeyBlock b(c.table);
    EXPECT_EQ(convert(b.cb, 3, c.key, TVX_KEY_COMPOUND, 1, 0), c.want);
  }
}

TEST(KeyConversion, UnterminatedTableIsWalkedAtMost243Deep) {
  // 243 descriptors of an unknown type and no end marker, in a block of
  // exactly that size: the walk must neither read past it nor loop.
  const size_t n = 243;
  auto table = std::make_unique<TvxSegment[]>(n);
  for (size_t i = 0; i < n; i++) table[i] = TvxSegment{13, 0, 0, 0, {}};
  ControlBlock cb{};
  cb.segtabs[3] = table.get();
  EXPECT_EQ(convert(cb, 3, {2, 1, 2}, TVX_KEY_COMPOUND, 1, 0), (Bytes{2, 1, 2}));
  // 255 one-byte segments (empty counted strings) would outlast the table.
  for (size_t i = 0; i < n; i++) table[i] = TvxSegment{TVX_KEY_COUNTED, 0, 0, 0, {}};
  Bytes key(256, 0);
  key[0] = 255;
  EXPECT_EQ(convert(cb, 3, key, TVX_KEY_COMPOUND, 1, 0), key);
}

TEST(KeyConversion, CompoundStopsBeforeASegmentPastTheKey) {
  // 16-bit segments over a 255-byte key: 127 whole ones, then one byte left.
  KeyBlock b;
  std::vector<TvxSegment> table(200, TvxSegment{TVX_KEY_SHORT, 0, 0, 0, {}});
  table.push_back(TvxSegment{TVX_KEY_END_SEGMENTS, 0, 0, 0, {}});
  b.cb.segtabs[3] = table.data();
  Bytes key(256);
  key[0] = 255;
  for (size_t i = 1; i < key.size(); i++) key[i] = static_cast<uint8_t>(i);
  const Bytes out = convert(b.cb, 3, key, TVX_KEY_COMPOUND, 1, 0);
  for (size_t s = 0; s < 127; s++) {
    EXPECT_EQ(out[1 + 2 * s], key[2 + 2 * s]);
    EXPECT_EQ(out[2 + 2 * s], key[1 + 2 * s]);
  }
  EXPECT_EQ(out[255], key[255]);
}

TEST(KeyConversion, CallerKeyFollowsKeyorder) {
  KeyBlock b;
  b.cb.ndx = 3;
  b.cb.keytypes[3] = TVX_KEY_LONG;
  uint8_t key[4] = {1, 2, 3, 4};
  b.cb.keyptr = key;
  b.cb.keyorder = 1;
  tvx::convert_caller_key(&b.cb, 0);
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(+b.cb.keyorder, 0u);
  tvx::convert_caller_key(&b.cb, 0);  // already in file order
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{4, 3, 2, 1}));
  tvx::convert_caller_key(&b.cb, 1);
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(+b.cb.keyorder, 1u);
  // A host-order file: to = its flag 1, nothing moves.
  tvx::convert_caller_key(&b.cb, 1);
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{1, 2, 3, 4}));
  // An index number out of range converts nothing (and reads no key type).
  b.cb.ndx = 51;
  tvx::convert_caller_key(&b.cb, 0);
  EXPECT_EQ(Bytes(key, key + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(+b.cb.keyorder, 0u);
}

}  // namespace
