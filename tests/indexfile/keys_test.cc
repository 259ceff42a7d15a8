// Key types: length, copy and the comparison that orders every B-tree,
// including the places where that order is not the arithmetic one, and the
// guards against damaged compound keys and segment tables.  Every key under
// test sits in a heap block of exactly its size, so ASan reports any read
// past it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "format/keys.h"
#include "tarvex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value's object bytes as they lie in memory, so keys come out in host byte order: on a
// little-endian host I16(1) gives {1, 0}. T must be trivially copyable for memcpy to be valid.
template <typename T>
Bytes raw(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
Bytes I32(int32_t v) { return raw(v); }
Bytes U32(uint32_t v) { return raw(v); }
Bytes I16(int16_t v) { return raw(v); }
Bytes U16(uint16_t v) { return raw(v); }
Bytes F32(float v) { return raw(v); }
Bytes F64(double v) { return raw(v); }
// Takes the bit pattern as an integer, so a signalling NaN such as 0x7F800001 reaches the key
// unchanged. Passed through a float it might be turned into a quiet NaN on the way.
Bytes F32bits(uint32_t bits) { return raw(bits); }
Bytes F64bits(uint64_t bits) { return raw(bits); }
// NUL-terminated string.
Bytes S(const std::string& s) {
  Bytes b(s.begin(), s.end());
  // The terminator belongs to the key and counts in its length: S("abc") has 4 bytes, S("") has 1.
  b.push_back(0);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Length byte, then the bytes (counted keys, records, compound keys).
Bytes L(const Bytes& body) {
  // The count leaves itself out, so a body of n bytes makes a key of n + 1. The cast keeps the low
  // 8 bits: a body may have at most 255 bytes, as one of 256 would get the count 0.
  Bytes b = {static_cast<uint8_t>(body.size())};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes C(const std::string& s) { return L(Bytes(s.begin(), s.end())); }
// Records of 16 / 18 bytes: u16, u32, u32, u32, u16 [, i16].
Bytes R16(uint16_t a, uint32_t b, uint32_t c, uint32_t d, uint16_t e) {
  // The fields are joined one by one because a struct could pad the first u32 to offset 4. Here it
  // lies at offset 2, and 2 + 4 + 4 + 4 + 2 makes 16 bytes behind the length byte.
  return L(cat({U16(a), U32(b), U32(c), U32(d), U16(e)}));
}
Bytes R18(uint16_t a, uint32_t b, uint32_t c, uint32_t d, uint16_t e, int16_t f) {
  // Same layout as R16 with a signed 16-bit field at record offset 16, giving 18 bytes behind the
  // length byte and a key of 19.
  return L(cat({U16(a), U32(b), U32(c), U32(d), U16(e), I16(f)}));
}

// A key in a heap block of exactly its size.
struct HeapKey {
  std::unique_ptr<uint8_t[]> p;
  // Allocates b.size() bytes and no more. Reading straight from a vector would be a weaker check,
  // since its spare capacity can lie behind the last element.
  explicit HeapKey(const Bytes& b) : p(std::make_unique<uint8_t[]>(b.size())) {
    std::memcpy(p.get(), b.data(), b.size());
  }
  const uint8_t* get() const { return p.get(); }
};

// A block whose index 3 has a segment table.
struct KeyBlock {
  ControlBlock cb{};
  // Owns the descriptors that cb.segtabs[3] points into, so it must not grow after the
  // constructor. Copying a KeyBlock would leave the copy's pointer on the source's table.
  std::vector<TvxSegment> table;
  using Segs = std::vector<std::pair<int, bool>>;
  // Turns the (type, descending) pairs into descriptors in the order given, which is the order the
  // segments have in a key. With no pairs the table holds just the end marker.
  explicit KeyBlock(const Segs& segs = {}) {
    for (auto [type, desc] : segs) table.push_back(TvxSegment{static_cast<uint8_t>(type), 0, 0, desc, {}});
    table.push_back(TvxSegment{TVX_KEY_END_SEGMENTS, 0, 0, 0, {}});
    // The pointer is taken after the last push_back, because growing the vector can move its
    // elements.
    cb.segtabs[3] = table.data();
    // The three fields that a noted error sets start at a value which is neither 0 nor one of the
    // expected results. A write of 0 therefore shows up as well as a write of an error code.
    cb.status = 0x5555;
    cb.ndx = 0x5555;
    cb.brkerr = 0x5555;
  }
  // True while no error has been noted since construction. One changed field out of the three is
  // enough to make it false.
  bool untouched() const { return cb.status == 0x5555 && cb.ndx == 0x5555 && cb.brkerr == 0x5555; }
};

// Reduces a result to -1, 0 or 1, for key types where the size of the result carries no promise.
// It compares instead of negating, so INT_MIN works too.
int sign(int v) { return (v > 0) - (v < 0); }

// Compares two keys under index 3, the one KeyBlock gives a segment table, and returns the raw
// result. Both keys are copied to exact-size blocks that live until the call returns.
int cmp(KeyBlock& b, int type, const Bytes& l, const Bytes& r) {
  HeapKey hl(l), hr(r);
  return cikeycmp(&b.cb, 3, type, hl.get(), hr.get());
}

// ---- length and copy ------------------------------------------------------

struct LengthCase {
  int type;
  Bytes key;
  // Whole key size, with the length byte or terminator included.
  int len;
};

// Shared by the length and the copy test. The copy test compares against the whole of `key`, so
// each entry's key must have exactly `len` bytes. For the compound entry that is 1 length byte + 3
// for "ab" and its terminator + 4 for the long = 8.
const LengthCase kLengths[] = {
    {TVX_KEY_STRING, S("abc"), 4},
    {TVX_KEY_STRING, S(""), 1},
    {TVX_KEY_ISTRING, S("ab"), 3},
    {TVX_KEY_COUNTED, C("abc"), 4},
    {TVX_KEY_COUNTED, C(""), 1},
    {TVX_KEY_LONGDIFF, I32(1), 4},
    {TVX_KEY_SHORT, I16(1), 2},
    {TVX_KEY_LONG, I32(1), 4},
    {TVX_KEY_FLOAT, F32(1), 4},
    {TVX_KEY_DOUBLE, F64(1), 8},
    {TVX_KEY_COMPOUND, L(cat({S("ab"), I32(1)})), 8},
    {TVX_KEY_BYTES6, {1, 2, 3, 4, 5, 6}, 6},
    {TVX_KEY_USHORT, U16(1), 2},
    {TVX_KEY_REC16, R16(1, 2, 3, 4, 5), 17},
    {TVX_KEY_REC18, R18(1, 2, 3, 4, 5, 6), 19},
    {TVX_KEY_COUNTED18, C("ab"), 3},
    {TVX_KEY_COUNTED19, C("ab"), 3},
    {TVX_KEY_COUNTED20, C("ab"), 3},
    {0x20 | TVX_KEY_DOUBLE, F64(1), 8},  // bits 0..4 select the type
    {0xE0 | TVX_KEY_STRING, S("x"), 2},
};

TEST(KeyLength, ByType) {
  for (const auto& c : kLengths) {
    SCOPED_TRACE(c.type);
    HeapKey k(c.key);
    EXPECT_EQ(tvx::key_length(c.type, k.get()), c.len);
  }
}

TEST(KeyLength, UnknownTypesAndNull) {
  // The first byte is 5, so a type wrongly handled as counted would give 6 and not pass for 0.
  const uint8_t key[8] = {5, 1, 2, 3, 4, 5, 6, 7};
  for (int type : {11, 12, 13, 14, 15, 21, 22, 25, 30, 31}) EXPECT_EQ(tvx::key_length(type, key), 0) << type;
  // Null gives 0 even for fixed-size types, whose length does not depend on the key's bytes.
  // copy_key differs: it writes an empty key for a null source.
  for (int type = 0; type < 32; type++) EXPECT_EQ(tvx::key_length(type, nullptr), 0) << type;
}

TEST(KeyCopy, CopiesExactlyTheKey) {
  for (const auto& c : kLengths) {
    SCOPED_TRACE(c.type);
    HeapKey src(c.key);
    // Eight spare bytes of 0xEE follow the key, so writing too much shows as a changed byte in the
    // loop below.
    Bytes dst(c.key.size() + 8, 0xEE);
    EXPECT_EQ(tvx::copy_key(c.type, dst.data(), src.get()), c.len);
    EXPECT_TRUE(std::equal(c.key.begin(), c.key.end(), dst.begin()));
    for (size_t i = c.key.size(); i < dst.size(); i++) EXPECT_EQ(dst[i], 0xEE) << "byte " << i;
  }
}

TEST(KeyCopy, NullSourceIsTheEmptyKey) {
  // `len` is the number of zero bytes written for a null source. Fixed-size types get their full
  // width, 4 for a long; strings get a lone terminator; counted, compound and record types get a
  // lone length byte of 0, which is why REC16 has 1 here and not 17.
  struct {
    int type;
    int len;
  } cases[] = {{TVX_KEY_STRING, 1}, {TVX_KEY_COUNTED, 1}, {TVX_KEY_LONG, 4}, {TVX_KEY_SHORT, 2},
               {TVX_KEY_DOUBLE, 8}, {TVX_KEY_BYTES6, 6}, {TVX_KEY_COMPOUND, 1}, {TVX_KEY_REC16, 1},
               {TVX_KEY_COUNTED20, 1}, {14, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.type);
    Bytes dst(12, 0xEE);
    tvx::copy_key(c.type, dst.data(), nullptr);
    for (int i = 0; i < 12; i++) EXPECT_EQ(dst[i], i < c.len ? 0 : 0xEE) << "byte " << i;
  }
}

TEST(KeyCopy, UnknownTypeCopiesNothing) {
  // Read as a counted key this would copy 4 bytes, so the untouched destination shows that the
  // type was rejected.
  const uint8_t src[8] = {3, 1, 2, 3, 4, 5, 6, 7};
  for (int type : {11, 15, 21, 31}) {
    Bytes dst(8, 0xEE);
    EXPECT_EQ(tvx::copy_key(type, dst.data(), src), 0);
    EXPECT_EQ(dst, Bytes(8, 0xEE));
  }
}

// ---- comparison -----------------------------------------------------------

struct CmpCase {
  const char* what;
  int type;
  Bytes lhs, rhs;
  // Expected result: the raw value if `exact` is set, otherwise the sign.
  int want;
  bool exact;  // the raw value counts, not just its sign
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The wrapped types are not antisymmetric. For 2147483647 against -1 the difference is 0x7FFFFFFF
// - 0xFFFFFFFF = 0x80000000 in 32 bits, which is negative, and swapping the operands gives
// 0x80000000 again, so both directions return -1. Signed 16-bit keys are subtracted in a wider
// type and keep 32767 - (-32768) = 65535. An infinity against itself gives -1, as a NaN does,
// where 1.5 against itself gives 0.
const CmpCase kCompares[] = {
    // Strings: bytes as unsigned; type 1 folds A..Z to a..z only.
    {"Abc < abc", TVX_KEY_STRING, S("Abc"), S("abc"), -1, false},
    {"equal strings", TVX_KEY_STRING, S("abc"), S("abc"), 0, false},
    {"prefix first", TVX_KEY_STRING, S("ab"), S("abc"), -1, false},
    {"empty first", TVX_KEY_STRING, S(""), S("a"), -1, false},
    {"bytes unsigned", TVX_KEY_STRING, S("\xE9"), S("z"), 1, false},
    {"Abc = abc folded", TVX_KEY_ISTRING, S("Abc"), S("abc"), 0, false},
    {"ABD > abc", TVX_KEY_ISTRING, S("ABD"), S("abc"), 1, false},
    {"mixed case equal", TVX_KEY_ISTRING, S("xYz"), S("XyZ"), 0, false},
    {"folded to lower: _ < A", TVX_KEY_ISTRING, S("_"), S("A"), -1, false},
    {"folded to lower: [ < a", TVX_KEY_ISTRING, S("["), S("a"), -1, false},
    {"no locale folding", TVX_KEY_ISTRING, S("\xC9"), S("\xE9"), -1, false},
    {"folded prefix", TVX_KEY_ISTRING, S("AB"), S("abc"), -1, false},
    {"upper bytes unsigned", TVX_KEY_ISTRING, S("\xE9"), S("z"), 1, false},
    // Counted bytes: the shorter content first, then the length.
    {"ab < abc", TVX_KEY_COUNTED, C("ab"), C("abc"), -1, false},
    {"abc > ab", TVX_KEY_COUNTED, C("abc"), C("ab"), 1, false},
    {"empty = empty", TVX_KEY_COUNTED, C(""), C(""), 0, false},
    {"content decides first", TVX_KEY_COUNTED, C("b"), C("abc"), 1, false},
    {"bytes unsigned", TVX_KEY_COUNTED, L({0x80}), L({0x7F}), 1, false},
    {"embedded NUL counts", TVX_KEY_COUNTED, L({'a', 0, 'b'}), L({'a', 0, 'a'}), 1, false},
    {"type 18", TVX_KEY_COUNTED18, C("ab"), C("abc"), -1, false},
    {"type 19", TVX_KEY_COUNTED19, C("abd"), C("abc"), 1, false},
    {"type 20", TVX_KEY_COUNTED20, C("ab"), C("ab"), 0, false},
    // 32-bit, raw wrapped difference.
    {"7 - 5 = 2", TVX_KEY_LONGDIFF, I32(7), I32(5), 2, true},
    {"5 - 7 = -2", TVX_KEY_LONGDIFF, I32(5), I32(7), -2, true},
    {"wraps", TVX_KEY_LONGDIFF, I32(2147483647), I32(-1), std::numeric_limits<int32_t>::min(), true},
    {"2^31+1 before 1", TVX_KEY_LONGDIFF, U32(0x80000001u), U32(1), std::numeric_limits<int32_t>::min(), true},
    {"equal", TVX_KEY_LONGDIFF, I32(-9), I32(-9), 0, true},
    // Signed 16-bit, raw difference.
    {"5 - 7", TVX_KEY_SHORT, I16(5), I16(7), -2, true},
    {"no wrap in 16 bits", TVX_KEY_SHORT, I16(32767), I16(-32768), 65535, true},
    {"negative", TVX_KEY_SHORT, I16(-32768), I16(32767), -65535, true},
    // 32-bit, sign of the wrapped difference.
    {"5 vs 7", TVX_KEY_LONG, I32(5), I32(7), -1, true},
    {"7 vs 5", TVX_KEY_LONG, I32(7), I32(5), 1, true},
    {"2147483647 vs -1", TVX_KEY_LONG, I32(2147483647), I32(-1), -1, true},
    {"-1 vs 2147483647", TVX_KEY_LONG, I32(-1), I32(2147483647), -1, true},
    {"-5 vs 3", TVX_KEY_LONG, I32(-5), I32(3), -1, true},
    {"equal", TVX_KEY_LONG, I32(123456), I32(123456), 0, true},
    // Float: 1 / 0 / -1, NaN gives -1 on either side.
    {"1.5 = 1.5", TVX_KEY_FLOAT, F32(1.5f), F32(1.5f), 0, true},
    {"2 > 1", TVX_KEY_FLOAT, F32(2), F32(1), 1, true},
    {"1 < 2", TVX_KEY_FLOAT, F32(1), F32(2), -1, true},
    {"-0 = 0", TVX_KEY_FLOAT, F32(-0.0f), F32(0.0f), 0, true},
    {"NaN vs 0", TVX_KEY_FLOAT, F32(std::nanf("")), F32(0), -1, true},
    {"0 vs NaN", TVX_KEY_FLOAT, F32(0), F32(std::nanf("")), -1, true},
    {"NaN vs NaN", TVX_KEY_FLOAT, F32(std::nanf("")), F32(std::nanf("")), -1, true},
    {"sNaN vs 0", TVX_KEY_FLOAT, F32bits(0x7F800001u), F32(0), -1, true},
    {"inf vs inf", TVX_KEY_FLOAT, F32(INFINITY), F32(INFINITY), -1, true},
    {"inf vs max", TVX_KEY_FLOAT, F32(INFINITY), F32(3.4e38f), 1, true},
    {"smallest step", TVX_KEY_FLOAT, F32(1.0f), F32(std::nextafter(1.0f, 2.0f)), -1, true},
    {"denormals", TVX_KEY_FLOAT, F32bits(2), F32bits(1), 1, true},
    // Double, in double precision.
    {"1.5 = 1.5", TVX_KEY_DOUBLE, F64(1.5), F64(1.5), 0, true},
    {"-3 < 2", TVX_KEY_DOUBLE, F64(-3), F64(2), -1, true},
    {"beyond float precision", TVX_KEY_DOUBLE, F64(1.0), F64(1.0 + 0x1p-52), -1, true},
    {"NaN vs 0", TVX_KEY_DOUBLE, F64(kNaN), F64(0), -1, true},
    {"0 vs NaN", TVX_KEY_DOUBLE, F64(0), F64(kNaN), -1, true},
    {"sNaN vs 1", TVX_KEY_DOUBLE, F64bits(0x7FF0000000000001ull), F64(1), -1, true},
    {"inf vs 1", TVX_KEY_DOUBLE, F64(kInf), F64(1), 1, true},
    // 6 bytes.
    {"last byte", TVX_KEY_BYTES6, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, -1, false},
    {"unsigned", TVX_KEY_BYTES6, {0x80, 0, 0, 0, 0, 0}, {0x7F, 0, 0, 0, 0, 0}, 1, false},
    {"equal", TVX_KEY_BYTES6, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0, false},
    // Unsigned 16-bit.
    {"65535 > 1", TVX_KEY_USHORT, U16(65535), U16(1), 1, true},
    {"1 < 65535", TVX_KEY_USHORT, U16(1), U16(65535), -1, true},
    {"equal", TVX_KEY_USHORT, U16(40000), U16(40000), 0, true},
    // Records: first differing field decides, -1 / 1.
    {"rec16 field 0 unsigned", TVX_KEY_REC16, R16(65535, 0, 0, 0, 0), R16(1, 0, 0, 0, 0), 1, true},
    {"rec16 field 2 wrapped", TVX_KEY_REC16, R16(1, 0x7FFFFFFF, 0, 0, 0), R16(1, 0xFFFFFFFF, 0, 0, 0), -1, true},
    {"rec16 field 6", TVX_KEY_REC16, R16(1, 2, 3, 0, 0), R16(1, 2, 4, 0, 0), -1, true},
    {"rec16 field 10 beats 14", TVX_KEY_REC16, R16(1, 2, 3, 9, 0), R16(1, 2, 3, 8, 7), 1, true},
    {"rec16 field 14 unsigned", TVX_KEY_REC16, R16(1, 2, 3, 4, 1), R16(1, 2, 3, 4, 65535), -1, true},
    {"rec16 equal", TVX_KEY_REC16, R16(1, 2, 3, 4, 5), R16(1, 2, 3, 4, 5), 0, true},
    {"rec16 ignores what follows", TVX_KEY_REC16, R18(1, 2, 3, 4, 5, 1), R18(1, 2, 3, 4, 5, 2), 0, true},
    {"rec18 field 16 signed", TVX_KEY_REC18, R18(1, 2, 3, 4, 5, -1), R18(1, 2, 3, 4, 5, 1), -1, true},
    {"rec18 equal", TVX_KEY_REC18, R18(1, 2, 3, 4, 5, -7), R18(1, 2, 3, 4, 5, -7), 0, true},
    {"rec18 earlier field first", TVX_KEY_REC18, R18(2, 2, 3, 4, 5, -1), R18(1, 2, 3, 4, 5, 1), 1, true},
    // Record keys shorter than their record: the missing bytes count as 0.
    {"short record", TVX_KEY_REC16, L({1, 0}), L({1, 0, 0, 0, 0, 1}), -1, true},
    {"short record equal", TVX_KEY_REC18, L({}), R18(0, 0, 0, 0, 0, 0), 0, true},
    // The type is bits 0..4.
    {"masked type", 0x40 | TVX_KEY_LONG, I32(5), I32(7), -1, true},
};

TEST(KeyCompare, ByType) {
  for (const auto& c : kCompares) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ": " << c.what);
    // A new block for each case, so that an error noted by one case cannot show up in the next.
    KeyBlock b;
    const int got = cmp(b, c.type, c.lhs, c.rhs);
    // The raw value matters for LONGDIFF and SHORT, which return the difference itself: 7 against
    // 5 must give 2, not just something positive.
    if (c.exact)
      EXPECT_EQ(got, c.want);
    else
      EXPECT_EQ(sign(got), c.want);
    EXPECT_TRUE(b.untouched());
  }
}

TEST(KeyCompare, UnknownTypeIsNotedAndEqual) {
  const Bytes k = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int type : {11, 12, 13, 14, 15, 21, 24, 30, 31}) {
    SCOPED_TRACE(type);
    KeyBlock b;
    // The keys differ in every byte, so the 0 expected below comes from the unknown type and not
    // from equal content.
    HeapKey l(k), r(Bytes{9, 9, 9, 9, 9, 9, 9, 9});
    // Index 7 rather than the usual 3, so the check of cb.ndx shows that the argument was stored.
    EXPECT_EQ(cikeycmp(&b.cb, 7, type, l.get(), r.get()), 0);
    EXPECT_EQ(+b.cb.status, TVX_E_FAIL);
    EXPECT_EQ(+b.cb.ndx, 7);
    EXPECT_EQ(+b.cb.brkerr, 1);
    EXPECT_EQ(cikeycmp(nullptr, 7, type, l.get(), r.get()), 0);  // no block: nothing to note
  }
}

// ---- compound keys ---------------------------------------------------------

TEST(KeyCompare, CompoundDescendingStringThenLong) {
  // The first segment that differs decides, and its direction flag applies to that segment alone.
  // For key("b", 1) against key("a", 1) the string result is positive and is flipped to -1. For
  // equal strings the ascending long decides: 1 against 2 gives -1 unflipped. When one key ends
  // after the string, the long is not compared and an equal string gives 0.
  KeyBlock b({{TVX_KEY_STRING, true}, {TVX_KEY_LONG, false}});
  auto key = [](const char* s, int32_t v) { return L(cat({S(s), I32(v)})); };
  struct {
    Bytes l, r;
    int want;
  } cases[] = {
      {key("b", 1), key("a", 1), -1},  // descending first segment
      {key("a", 1), key("b", 1), 1},
      {key("a", 1), key("a", 2), -1},  // ascending second segment
      {key("a", 2), key("a", 1), 1},
      {key("a", 1), key("a", 1), 0},
      {key("abc", 2147483647), key("abc", -1), -1},  // segments keep their type's quirks
      {L(S("a")), key("a", 5), 0},                   // equal on all segments both contain
      {key("ab", 5), L(S("b")), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(cmp(b, TVX_KEY_COMPOUND, c.l, c.r)), c.want);
    EXPECT_TRUE(b.untouched());
  }
}

TEST(KeyCompare, CompoundDescendingFlipsRawResults) {
  KeyBlock b({{TVX_KEY_LONGDIFF, true}});
  // A descending segment yields the opposite sign as -1 or 1, not the negated difference: 7 - 5 =
  // 2 becomes -1. The ascending block below passes the 2 through, so the raw value is compared
  // without sign().
  EXPECT_EQ(cmp(b, TVX_KEY_COMPOUND, L(I32(7)), L(I32(5))), -1);
  EXPECT_EQ(cmp(b, TVX_KEY_COMPOUND, L(I32(5)), L(I32(7))), 1);
  KeyBlock a({{TVX_KEY_LONGDIFF, false}});
  EXPECT_EQ(cmp(a, TVX_KEY_COMPOUND, L(I32(7)), L(I32(5))), 2);
}

TEST(KeyCompare, CompoundEveryTypeAsASegment) {
  KeyBlock b({{TVX_KEY_ISTRING, false},
              {TVX_KEY_COUNTED, false},
              {TVX_KEY_SHORT, false},
              {TVX_KEY_FLOAT, false},
              {TVX_KEY_DOUBLE, false},
              {TVX_KEY_BYTES6, false},
              {TVX_KEY_USHORT, false},
              {TVX_KEY_REC16, false},
              {TVX_KEY_COUNTED20, false}});
  // Each segment starts where the one before it ends, so one wrong segment length would shift
  // everything behind it. Nothing is aligned: with a one-letter string the double starts at key
  // byte 1 + 2 + 3 + 2 + 4 = 12.
  auto key = [](const char* s, uint16_t u, const char* last) {
    return L(cat({S(s), C("cc"), I16(-2), F32(1.5f), F64(2.5), {1, 2, 3, 4, 5, 6}, U16(u), R16(1, 2, 3, 4, 5),
                  C(last)}));
  };
  EXPECT_EQ(cmp(b, TVX_KEY_COMPOUND, key("AbC", 9, "x"), key("aBc", 9, "x")), 0);
  EXPECT_EQ(sign(cmp(b, TVX_KEY_COMPOUND, key("a", 9, "x"), key("a", 10, "x"))), -1);
  // The difference lies in the last segment, so this result depends on all eight earlier lengths
  // being right.
  EXPECT_EQ(sign(cmp(b, TVX_KEY_COMPOUND, key("a", 9, "xy"), key("a", 9, "x"))), 1);
}

TEST(KeyCompare, CompoundWithoutSegments) {
  // The keys differ, so a result of 0 shows that no segment was compared.
  const Bytes l = L(S("a")), r = L(S("b"));
  KeyBlock empty;  // first type 31
  EXPECT_EQ(cmp(empty, TVX_KEY_COMPOUND, l, r), 0);
  EXPECT_TRUE(empty.untouched());
  KeyBlock none;
  // A null table for a valid index counts as a table without segments and notes no error. An index
  // outside the tables is treated differently: it is noted as an unknown type.
  none.cb.segtabs[3] = nullptr;
  EXPECT_EQ(cmp(none, TVX_KEY_COMPOUND, l, r), 0);
  EXPECT_TRUE(none.untouched());
}

// Damaged keys and tables: the comparison stays inside each key's L + 1
// bytes (ASan watches the exact-size blocks) and always ends.
TEST(KeyCompare, DamagedCompoundKeysStayInside) {
  // A segment that does not fit into what is left of either key ends the comparison with the
  // result so far, which is equal. In "count past the key" the key is {2, 9, 'a'}: the inner count
  // 9 asks for 10 bytes where 2 remain, so 'a' and 'b' are never compared. In "first segment fits"
  // the shorts 1 and 2 decide before the cut long is reached.
  struct {
    const char* what;
    KeyBlock::Segs table;
    Bytes l, r;
    int want;
  } cases[] = {
      {"string without terminator", {{TVX_KEY_STRING, false}}, L({'a', 'b'}), L({'a', 'c'}), 0},
      {"terminator only on one side", {{TVX_KEY_STRING, false}}, L(S("a")), L({'a', 'b'}), 0},
      {"32-bit segment cut short", {{TVX_KEY_LONG, false}}, L({1, 2}), L({3, 4}), 0},
      {"word after a cut", {{TVX_KEY_SHORT, false}, {TVX_KEY_LONG, false}}, L({1, 0, 5}), L({1, 0, 6}), 0},
      {"count past the key", {{TVX_KEY_COUNTED, false}}, L({9, 'a'}), L({9, 'b'}), 0},
      {"record count past the key", {{TVX_KEY_REC18, false}}, L({18, 1, 2}), L({18, 3, 4}), 0},
      {"zero length", {{TVX_KEY_LONG, false}}, L({}), L({}), 0},
      {"zero length one side", {{TVX_KEY_STRING, false}}, L({}), L(S("a")), 0},
      {"double in seven bytes", {{TVX_KEY_DOUBLE, false}}, L({1, 2, 3, 4, 5, 6, 7}), L({7, 6, 5, 4, 3, 2, 1}), 0},
      // What fits is still compared.
      {"first segment fits", {{TVX_KEY_SHORT, false}, {TVX_KEY_LONG, false}}, L({1, 0, 5}), L({2, 0, 6}), -1},
      // A compound segment inside a compound key compares as counted bytes.
      {"nested compound", {{TVX_KEY_COMPOUND, false}, {TVX_KEY_LONG, false}}, L(cat({C("ab"), I32(1)})),
       L(cat({C("ab"), I32(2)})), -1},
      {"nested compound first", {{TVX_KEY_COMPOUND, false}}, L(C("b")), L(C("a")), 1},
      {"nested compound past the key", {{TVX_KEY_COMPOUND, false}}, L({40, 1}), L({40, 2}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyBlock b(c.table);
    EXPECT_EQ(sign(cmp(b, TVX_KEY_COMPOUND, c.l, c.r)), c.want);
    // A damaged key is not noted in the block; an unknown segment type is, as the next test shows.
    EXPECT_TRUE(b.untouched());
  }
}

TEST(KeyCompare, UnknownSegmentTypeIsNotedAndSkipped) {
  // Type 22 is unknown and has length 0, so the long behind it starts at the same byte and
  // compares 1 with 2. The error stays noted although a later segment decided the result.
  KeyBlock b({{17 + 5, false}, {TVX_KEY_LONG, false}});
  EXPECT_EQ(cmp(b, TVX_KEY_COMPOUND, L(I32(1)), L(I32(2))), -1);  // length 0: the next one decides
  EXPECT_EQ(+b.cb.status, TVX_E_FAIL);
  EXPECT_EQ(+b.cb.ndx, 3);
  EXPECT_EQ(+b.cb.brkerr, 1);
}

TEST(KeyCompare, UnterminatedTableIsWalkedAtMost243Deep) {
  const size_t n = 243;  // exactly this many descriptors, no end marker
  // On the heap with exactly n entries, so ASan reports a read of descriptor n.
  auto table = std::make_unique<TvxSegment[]>(n);
  ControlBlock cb{};
  cb.segtabs[3] = table.get();
  // Read as counted segments, each zero byte is one empty segment. After 243 of them 12 bytes of
  // the 255 are still left, so the end of the key cannot be what stops the walk.
  const Bytes zeros = L(Bytes(255, 0));
  // Empty counted segments: one byte each, 255 of them would outlast the table.
  for (size_t i = 0; i < n; i++) table[i] = TvxSegment{TVX_KEY_COUNTED, 0, 0, 0, {}};
  HeapKey l(zeros), r(zeros);
  EXPECT_EQ(cikeycmp(&cb, 3, TVX_KEY_COMPOUND, l.get(), r.get()), 0);
  // Unknown types have length 0: only the descriptor count ends the walk.
  for (size_t i = 0; i < n; i++) table[i] = TvxSegment{13, 0, 0, 0, {}};
  EXPECT_EQ(cikeycmp(&cb, 3, TVX_KEY_COMPOUND, l.get(), r.get()), 0);
  EXPECT_EQ(+cb.brkerr, 1);
}

// ---- the exports ------------------------------------------------------------

TEST(KeyExports, Length) {
  ControlBlock cb{};
  cb.keytypes[1] = TVX_KEY_STRING;
  cb.keytypes[2] = TVX_KEY_DOUBLE;
  cb.keytypes[3] = TVX_KEY_COUNTED;
  // An unknown type in the table: the index is valid, yet its keys have length 0.
  cb.keytypes[50] = 13;
  EXPECT_EQ(cikeylen(&cb, 1, ""), 1);
  EXPECT_EQ(cikeylen(&cb, 1, "abc"), 4);
  EXPECT_EQ(cikeylen(&cb, 1, nullptr), 0);
  EXPECT_EQ(cikeylen(&cb, 2, "12345678"), 8);
  // The count 2 plus its own byte gives 3. The hex escape ends before the x, which is not a hex
  // digit.
  EXPECT_EQ(cikeylen(&cb, 3, "\x02xy"), 3);
  EXPECT_EQ(cikeylen(&cb, 50, "abc"), 0);
  // Indexes 0 and 51 are the first and last of the 52 table entries, so both must be accepted
  // while -1 and 52 are refused.
  cb.keytypes[0] = TVX_KEY_LONG;
  cb.keytypes[51] = TVX_KEY_LONG;
  EXPECT_EQ(cikeylen(&cb, 0, "abcd"), 4);
  EXPECT_EQ(cikeylen(&cb, 51, "abcd"), 4);
  // Outside the block's tables, or no block: 0, and nothing read.
  for (int ndx : {-1, 52, 1 << 20}) EXPECT_EQ(cikeylen(&cb, ndx, "abc"), 0) << ndx;
  EXPECT_EQ(cikeylen(nullptr, 1, "abc"), 0);
}

TEST(KeyExports, Copy) {
  ControlBlock cb{};
  cb.keytypes[4] = TVX_KEY_COUNTED;
  cb.keytypes[5] = TVX_KEY_LONG;
  HeapKey src(C("abc"));
  Bytes dst(8, 0xEE);
  cikeycpy(&cb, 4, dst.data(), src.get());
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(dst, (Bytes{3, 'a', 'b', 'c', 0xEE, 0xEE, 0xEE, 0xEE}));
  dst.assign(8, 0xEE);
  // A null source writes the empty key of the index's type, four zero bytes for a long, and leaves
  // the rest alone.
  cikeycpy(&cb, 5, dst.data(), nullptr);
  EXPECT_EQ(dst, (Bytes{0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  for (int ndx : {-1, 52, 100000}) {
    dst.assign(8, 0xEE);
    // Without a valid index there is no key type and so no length: the destination stays as it
    // was, and not even an empty key is written.
    cikeycpy(&cb, ndx, dst.data(), src.get());
    EXPECT_EQ(dst, Bytes(8, 0xEE)) << ndx;
  }
  dst.assign(8, 0xEE);
  cikeycpy(nullptr, 4, dst.data(), src.get());
  EXPECT_EQ(dst, Bytes(8, 0xEE));
}

TEST(KeyExports, CompareOutsideTheTablesOrWithoutBlock) {
  KeyBlock b({{TVX_KEY_STRING, false}});
  HeapKey l(L(S("a"))), r(L(S("b")));
  // Plain types need no block.
  EXPECT_LT(cikeycmp(nullptr, 0, TVX_KEY_STRING, "a", "b"), 0);
  // Index 999 does no harm here because a long needs no segment table. The type comes from the
  // argument, not from the index.
  EXPECT_LT(cikeycmp(&b.cb, 999, TVX_KEY_LONG, I32(1).data(), I32(2).data()), 0);
  EXPECT_TRUE(b.untouched());
  // A compound key of an index outside the tables compares as an unknown type.
  for (int ndx : {-1, 52, 100000}) {
    // Built anew for each index, since the call before has already overwritten the three marker
    // values.
    KeyBlock c({{TVX_KEY_STRING, false}});
    EXPECT_EQ(cikeycmp(&c.cb, ndx, TVX_KEY_COMPOUND, l.get(), r.get()), 0);
    EXPECT_EQ(+c.cb.status, TVX_E_FAIL);
    // The index is stored as passed, even though it is outside the tables.
    EXPECT_EQ(+c.cb.ndx, ndx);
    EXPECT_EQ(+c.cb.brkerr, 1);
  }
  EXPECT_EQ(cikeycmp(nullptr, 3, TVX_KEY_COMPOUND, l.get(), r.get()), 0);
  // Null keys compare as the empty key.
  EXPECT_EQ(cikeycmp(&b.cb, 3, TVX_KEY_STRING, nullptr, ""), 0);
  EXPECT_LT(cikeycmp(&b.cb, 3, TVX_KEY_STRING, nullptr, "a"), 0);
  // The null side stands for a long of value 0, so 1 against it is greater.
  EXPECT_GT(cikeycmp(&b.cb, 3, TVX_KEY_LONG, I32(1).data(), nullptr), 0);
  EXPECT_EQ(cikeycmp(&b.cb, 3, TVX_KEY_DOUBLE, nullptr, nullptr), 0);
  // Null stands for a compound key of length 0. It has no segment in common with l, so the two
  // count as equal, unlike the string case above where the empty key sorts before "a".
  EXPECT_EQ(sign(cikeycmp(&b.cb, 3, TVX_KEY_COMPOUND, l.get(), nullptr)), 0);
}

}  // namespace
