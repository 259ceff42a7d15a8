// btree_unit_fixture.h - small index files for the engine's unit tests.
//
// Index 1 and 3 have 32-bit keys (type 5), index 2 strings (type 0); all
// share tree 0, so their entries lie in one tree ordered by index number.
// Leaves are read back from the file itself (header in file order), so a
// test sees exactly the bytes written.
#ifndef TVX_TESTS_BTREE_UNIT_FIXTURE_H
#define TVX_TESTS_BTREE_UNIT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "indexfile/file_fixture.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {

constexpr uint32_t kNoNodeForTests = 0xFFFFFFFFu;

struct RawEntry {
  int len, ndx, dbyte;
  uint32_t rcval;
  std::vector<uint8_t> rest;  // key then fragment or child
};
struct RawNode {
  uint32_t child0, rightsib, leftsib;
  int level, count, free;
  std::vector<RawEntry> entries;
};

class TreeFile : public ::testing::Test {
 public:
  void open_file(char mode = 'E', int order = 1) {
    path_ = dir_.file("t.wix");
    std::memset(&cb_, 0, sizeof cb_);
    static const TvxKeyDesc kd[] = {{1, TVX_KEY_LONG, nullptr}, {2, TVX_KEY_STRING, nullptr},
                                    {3, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
    ciunlink(path_.c_str());
    ASSERT_EQ(bcreate(&cb_, path_.c_str(), mode, order, kd), 0);
  }
  void TearDown() override {
    if (cb_.openstate == 'O') mclose(&cb_);
  }
  void reopen() {
    const uint32_t rebal = cb_.rebal;
    ASSERT_EQ(mclose(&cb_), 0);
    static const TvxKeyDesc kd[] = {{1, TVX_KEY_LONG, nullptr}, {2, TVX_KEY_STRING, nullptr},
                                    {3, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
    ASSERT_EQ(bopen(&cb_, path_.c_str(), 'E', 2, kd), 0);
    cb_.rebal = rebal;
  }

  int add(int ndx, int32_t key, uint32_t rcval = 0, const std::string& data = "") {
    return cdupadd(&cb_, ndx, &key, rcval, data.data(), static_cast<int>(data.size()));
  }
  int find(int ndx, int32_t key, uint32_t rcval = 0) { return cfind(&cb_, ndx, &key, rcval, buf_, sizeof buf_); }
  int del(int ndx, int32_t key, uint32_t rcval = 0) { return cdelete(&cb_, ndx, &key, rcval); }
  // Key of the entry the last call delivered (index 1 or 3, host order).
  int32_t key_now() {
    int32_t k;
    std::memcpy(&k, cb_.keyptr, 4);
    return k;
  }
  std::string data_now() { return std::string(buf_, buf_ + cb_.datalen); }

  // Node n as on disk, read through the block's own handle (the file is
  // held exclusively, which keeps other handles out on Windows).
  std::vector<uint8_t> node_bytes(uint32_t n) {
    EXPECT_EQ(cflush(&cb_), 0);
    return node_on_disk(&cb_, n);
  }
  static uint32_t u32(const uint8_t* p, bool rev) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return rev ? __builtin_bswap32(v) : v;
  }
  static int s16(const uint8_t* p, bool rev) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<int16_t>(rev ? __builtin_bswap16(v) : v);
  }
  RawNode node(uint32_t n) {
    const std::vector<uint8_t> f = node_bytes(n);
    const bool rev = cb_.byteorder[0] != 1;
    const uint8_t* p = f.data();
    RawNode r{u32(p, rev), u32(p + 4, rev), u32(p + 8, rev), s16(p + 12, rev), s16(p + 14, rev), s16(p + 16, rev), {}};
    size_t off = 18;
    for (int i = 0; i < r.count && off < 2048; i++) {
      RawEntry e{p[off], p[off + 1], p[off + 2], u32(p + off + 3, rev),
                 std::vector<uint8_t>(p + off + 7, p + off + 1 + p[off])};
      r.entries.push_back(e);
      off += p[off] + 1u;
    }
    return r;
  }
  void patch(size_t off, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(mclose(&cb_), 0);
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(off));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    static const TvxKeyDesc kd[] = {{1, TVX_KEY_LONG, nullptr}, {2, TVX_KEY_STRING, nullptr},
                                    {3, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
    ASSERT_EQ(bopen(&cb_, path_.c_str(), 'E', 2, kd), 0);
  }
  static size_t node_offset(uint32_t n) { return 1024 + 2048 * static_cast<size_t>(n); }

  TempDir dir_;
  std::string path_;
  ControlBlock cb_;
  char buf_[40000];
};

}  // namespace tvx::test

#endif  // TVX_TESTS_BTREE_UNIT_FIXTURE_H
