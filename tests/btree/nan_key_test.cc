// Not-a-number keys: a new one is refused by every adding call (it would
// compare as smaller than every key and break the index's order), while a
// file that already holds one reads exactly as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "indexfile/file_fixture.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

// Index 1: floats, 2: doubles, 3: compound (string, double, float).
const TvxSegment kSegments[] = {{TVX_KEY_STRING, 0, 0, 0, {}},
                                {TVX_KEY_DOUBLE, 1, 0, 0, {}},
                                {TVX_KEY_FLOAT, 2, 0, 0, {}},
                                {TVX_KEY_END_SEGMENTS, 0, 0, 0, {}}};
const TvxKeyDesc kDesc[] = {
    {1, TVX_KEY_FLOAT, nullptr}, {2, TVX_KEY_DOUBLE, nullptr}, {3, TVX_KEY_COMPOUND, kSegments}, {0, 0, nullptr}};

std::vector<uint8_t> bits32(uint32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
std::vector<uint8_t> bits64(uint64_t v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}
// A compound key "ab", then a double and a float segment (host order).
std::vector<uint8_t> compound(uint64_t dbl, uint32_t flt) {
  std::vector<uint8_t> k = {0, 'a', 'b', 0};
  for (uint8_t b : bits64(dbl)) k.push_back(b);
  for (uint8_t b : bits32(flt)) k.push_back(b);
  k[0] = static_cast<uint8_t>(k.size() - 1);
  return k;
}

constexpr uint32_t kOneF = 0x3F800000u;          // 1.0f
constexpr uint64_t kOneD = 0x3FF0000000000000ull;  // 1.0

struct KeyCase {
  const char* name;
  int ndx;
  std::vector<uint8_t> key;  // host order
  int result;
};

const std::vector<KeyCase>& key_cases() {
  static const std::vector<KeyCase> cases = {
      {"float quiet NaN", 1, bits32(0x7FC00000u), TVX_E_RANGE},
      {"float negative NaN", 1, bits32(0xFFC00001u), TVX_E_RANGE},
      {"float signalling NaN", 1, bits32(0x7F800001u), TVX_E_RANGE},
      {"double quiet NaN", 2, bits64(0x7FF8000000000000ull), TVX_E_RANGE},
      {"double signalling NaN", 2, bits64(0x7FF0000000000001ull), TVX_E_RANGE},
      {"compound with a NaN double", 3, compound(0x7FF8000000000000ull, kOneF), TVX_E_RANGE},
      {"compound with a NaN float", 3, compound(kOneD, 0xFFC00000u), TVX_E_RANGE},
      // Numbers are keys like any other.
      {"float", 1, bits32(0xC0200000u), 0},
      {"double", 2, bits64(0x4009000000000000ull), 0},
      {"compound of numbers", 3, compound(kOneD, kOneF), 0},
  };
  return cases;
}

// The same key in the file's order (what an underscore call may be given).
std::vector<uint8_t> in_file_order(const KeyCase& c, bool reversed) {
  std::vector<uint8_t> k = c.key;
  if (!reversed) return k;
  auto flip = [](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n / 2; i++) std::swap(p[i], p[n - 1 - i]);
  };
  if (c.ndx == 1) flip(k.data(), 4);
  if (c.ndx == 2) flip(k.data(), 8);
  if (c.ndx == 3) {
    flip(k.data() + 4, 8);
    flip(k.data() + 12, 4);
  }
  return k;
}

using AddCall = int (*)(ControlBlock*, int, void*, uint32_t, const void*, int);
using UnderscoreCall = int (*)(ControlBlock*);
struct Call {
  const char* name;
  AddCall call;
  UnderscoreCall underscore;
};
const Call kCalls[] = {
    {"cdupadd", cdupadd, _cdupadd}, {"cunqadd", cunqadd, _cunqadd}, {"csave", csave, _csave}, {"cchange", cchange, _cchange}};

// (open mode, byte order)
class NanKey : public ::testing::TestWithParam<std::tuple<char, int>> {
 protected:
  void SetUp() override {
    path_ = dir_.file("nan.wix");
    ASSERT_EQ(bcreate(cb_, path_.c_str(), std::get<0>(GetParam()), std::get<1>(GetParam()), kDesc), 0);
  }
  bool reversed() const { return std::get<1>(GetParam()) == TVX_ORDER_REVERSED; }
  void set_underscore_args(int ndx, void* key) {
    cb_->ndx = ndx;
    cb_->keyptr = key;
    cb_->keyorder = cb_->byteorder[0];
    cb_->rcval = 8;
    cb_->dataptr = const_cast<char*>("more");
    cb_->datalen = 4;
  }
  int entries(int ndx) {
    int n = 0;
    for (int rc = cfirst(cb_, ndx, nullptr, 0); rc == 0; rc = cnext(cb_, ndx, nullptr, 0)) n++;
    return n;
  }

  TempDir dir_;
  std::string path_;
  Block cb_;
};

TEST_P(NanKey, EveryAddingCallRefusesANewKeyThatIsNotANumber) {
  // An infinity is stored like a number (it never compares equal to
  // itself, so finds do not find it exactly: the file format's comparison).
  uint32_t inf = 0xFF800000u;
  EXPECT_EQ(cdupadd(cb_, 1, &inf, 1, nullptr, 0), 0);
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name);
    if (c.result == 0) {
      // Numbers are stored, replaced and saved as ever.
      std::vector<uint8_t> key = c.key;
      EXPECT_EQ(cdupadd(cb_, c.ndx, key.data(), 7, "old", 3), 0);
      key = c.key;
      EXPECT_EQ(cchange(cb_, c.ndx, key.data(), 7, "new", 3), 0);
      std::vector<uint8_t> raw = in_file_order(c, reversed());
      set_underscore_args(c.ndx, raw.data());
      EXPECT_EQ(_csave(cb_), 0);
      EXPECT_EQ(entries(c.ndx), c.ndx == 1 ? 3 : 2);
      continue;
    }
    const int before = entries(c.ndx);
    for (const Call& call : kCalls) {
      SCOPED_TRACE(call.name);
      std::vector<uint8_t> key = c.key;
      EXPECT_EQ(call.call(cb_, c.ndx, key.data(), 7, "data", 4), TVX_E_RANGE);
      EXPECT_EQ(+cb_->status, TVX_E_RANGE);
      // The underscore form, given the key in the file's order.
      std::vector<uint8_t> raw = in_file_order(c, reversed());
      set_underscore_args(c.ndx, raw.data());
      EXPECT_EQ(call.underscore(cb_), TVX_E_RANGE);
      EXPECT_EQ(entries(c.ndx), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModesAndOrders, NanKey,
                         ::testing::Combine(::testing::Values('E', 'S'),
                                            ::testing::Values(TVX_ORDER_HOST, TVX_ORDER_REVERSED)));

// A file written elsewhere that already holds a NaN key: the walk delivers
// it between its neighbours, and the other keys are found as before.
TEST(NanKeyStored, AFileThatAlreadyHoldsOneReadsAsBefore) {
  TempDir dir;
  const std::string path = dir.file("stored.wix");
  {
    Block cb;
    ASSERT_EQ(bcreate(cb, path.c_str(), 'E', TVX_ORDER_HOST, kDesc), 0);
    for (uint32_t i = 1; i <= 3; i++) {
      float k = static_cast<float>(i);
      ASSERT_EQ(cdupadd(cb, 1, &k, i, "d", 1), 0);
    }
  }
  // Leaf entries of 12 bytes from node byte 18 (length, index, fragment
  // byte, record value, 4-byte key, 1 byte of data): the key of the second
  // entry (2.0) becomes a NaN pattern.
  std::vector<uint8_t> bytes = read_file(path);
  const size_t key_at = 1024 + 18 + 12 + 7;
  float two;
  std::memcpy(&two, &bytes.at(key_at), 4);
  ASSERT_EQ(two, 2.0f);
  const uint32_t nan_bits = 0x7FC00123u;
  std::memcpy(&bytes[key_at], &nan_bits, 4);
  write_file(path, bytes);

  for (char mode : {'E', 'S'}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    Block cb;
    ASSERT_EQ(bopen(cb, path.c_str(), mode, TVX_ACCESS_READ, kDesc), 0);
    std::vector<uint32_t> keys, rcvals;
    char data[8];
    // (A shared opener's first step re-finds its entry by key, which a NaN
    // neighbour defeats as it always did; within a settled position the
    // walk goes entry by entry.)
    int rc = cfirst(cb, 1, data, sizeof data);
    if (mode == 'S' && rc == 0) rc = cgetcur(cb, 1, data, sizeof data);
    for (; rc == 0; rc = cnext(cb, 1, data, sizeof data)) {
      uint8_t k[8] = {};
      getcurkey(cb, 1, k);
      uint32_t b;
      std::memcpy(&b, k, 4);
      keys.push_back(b);
      const uint32_t rcval = cb->rcval;  // a copy: the block's fields are packed
      rcvals.push_back(rcval);
      EXPECT_EQ(std::string(data, cb->datalen), "d");
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{0x3F800000u, nan_bits, 0x40400000u}));
    EXPECT_EQ(rcvals, (std::vector<uint32_t>{1, 2, 3}));
    float one = 1.0f, three = 3.0f, nan;
    std::memcpy(&nan, &nan_bits, 4);
    EXPECT_EQ(cfind(cb, 1, &one, 1, data, sizeof data), 0);
    EXPECT_EQ(cfind(cb, 1, &three, 3, data, sizeof data), 0);
    EXPECT_EQ(cfind(cb, 1, &nan, 2, data, sizeof data), TVX_E_FAIL);  // smaller on both sides: never equal
    float zero = 0.0f;
    EXPECT_EQ(cikeycmp(cb, 1, TVX_KEY_FLOAT, &nan, &zero), -1);
    EXPECT_EQ(cikeycmp(cb, 1, TVX_KEY_FLOAT, &zero, &nan), -1);
  }
}

}  // namespace
}  // namespace tvx::test
