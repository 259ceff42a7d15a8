// maint_fixture.h - files for the rebuild tests: a file of three indexes
// with entries of one and of several fragments, its records as the tree
// verifier reads them from disk, and edits of its nodes on disk.
#ifndef TVX_TESTS_MAINT_MAINT_FIXTURE_H
#define TVX_TESTS_MAINT_MAINT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "btree/tree_verifier.h"
#include "format/byteorder.h"
#include "format/file_header.h"
#include "format/node_format.h"
#include "indexfile/file_fixture.h"
#include "tarvex.h"

namespace tvx::test {

// Index 1 strings, 2 32-bit integers, 3 16-bit integers.
inline const TvxKeyDesc* maint_keys() {
  static const TvxKeyDesc kd[] = {
      {1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {3, TVX_KEY_SHORT, nullptr}, {0, 0, nullptr}};
  return kd;
}

using RecordKey = std::tuple<int, std::string, uint32_t, std::string>;
inline std::vector<RecordKey> sorted_records(const std::vector<StoredRecord>& in, bool own_too = false) {
  std::vector<RecordKey> out;
  for (const StoredRecord& r : in)
    if (own_too || (r.ndx != 46 && r.ndx != 50)) out.emplace_back(r.ndx, r.key, r.rcval, r.data);
  std::sort(out.begin(), out.end());
  return out;
}

// The records of a file on disk; the file must pass the verifier.
inline std::vector<RecordKey> records_on_disk(const std::string& path, bool own_too = false) {
  const VerifyResult v = verify_index_file(path);
  EXPECT_TRUE(v.ok()) << path << "\n" << v.summary();
  return sorted_records(v.records, own_too);
}

class MaintTest : public FileTest {
 protected:
  // A closed file of `n` entries spread over indexes 1..3 (every seventh
  // with data of three fragments), keys in scattered order so that the
  // tree has branch levels.
  void make_file(const std::string& name, int n, int order = TVX_ORDER_HOST) {
    Block cb;
    ciunlink(path(name).c_str());
    ASSERT_EQ(bcreate(cb, path(name).c_str(), 'E', order, maint_keys()), 0);
    fill(cb, n);
    ASSERT_EQ(mclose(cb), 0);
  }
  static void fill(ControlBlock* cb, int n) {
    for (int i = 0; i < n; i++) {
      const int k = (i * 7919) % 100003;
      const std::string data = i % 7 == 0 ? std::string(600, static_cast<char>('a' + i % 26)) : std::to_string(i);
      char key[64];
      std::snprintf(key, sizeof key, "key-%06d-%s", k, std::string(40, 'x').c_str());
      int32_t l = k;
      int16_t s = static_cast<int16_t>(k % 30000);
      switch (i % 3) {
        case 0: ASSERT_EQ(cdupadd(cb, 1, key, static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size())), 0); break;
        case 1: ASSERT_EQ(cdupadd(cb, 2, &l, static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size())), 0); break;
        default: ASSERT_EQ(cdupadd(cb, 3, &s, static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size())), 0);
      }
    }
  }

  // Node n of a file image and its header in host order.
  static NodeHeader node_header(const std::vector<uint8_t>& file, uint32_t n) {
    NodeHeader h;
    std::memcpy(&h, &file.at(kFirstNodeOffset + n * kNodeSize), sizeof h);
    convert_node_header(&h, header_order(file.data()));
    return h;
  }
  static uint32_t nodes_in(const std::vector<uint8_t>& file) {
    return static_cast<uint32_t>((file.size() - kFirstNodeOffset) / kNodeSize);
  }
  static uint8_t* node_at(std::vector<uint8_t>& file, uint32_t n) { return &file.at(kFirstNodeOffset + n * kNodeSize); }
};

}  // namespace tvx::test

#endif  // TVX_TESTS_MAINT_MAINT_FIXTURE_H
