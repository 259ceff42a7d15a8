// rebuild_fuzz_test.cc - cbuild over damaged files: the reliability corpus
// (one and several trees, records, free lists, both byte orders) damaged by
// the seeded mutator.  No input may crash, hang or read outside a buffer
// (the ASan leg); every rebuilt file must pass the tree verifier and the
// consistency check, and hold every entry of each leaf the damage did not
// touch.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "maint/maint_fixture.h"
#include "reliability/corpus.h"
#include "reliability/mutator.h"

namespace tvx::test {
namespace {

int inputs() {
#if defined(_WIN32)
  return 40;  // every file operation is slower under Wine
#else
  return 300;
#endif
}

// The leaf entries of a file image, as stored.  With `whole_records` only
// those of records whose fragments all lie in the one leaf (a record
// reaching into a damaged leaf is taken out whole by the rebuild).
std::set<std::string> leaf_entries(const std::vector<uint8_t>& file, const std::vector<uint32_t>& nodes,
                                   bool whole_records = false) {
  std::set<std::string> out;
  const uint32_t order = header_order(file.data());
  for (const uint32_t n : nodes) {
    const uint8_t* node = &file[kFirstNodeOffset + n * kNodeSize];
    const int count = load16(node + offsetof(NodeHeader, count), order);
    std::vector<std::string> record;
    int next_fragment = -1;  // -1: outside a record that began in this leaf
    uint32_t at = kNodeHeaderSize;
    for (int i = 0; i < count && at < kNodeSize && at + node[at] + 1u <= kNodeSize; i++) {
      const uint8_t* e = node + at;
      at += e[0] + 1u;
      if (e[1] == 46 || e[1] == 50) continue;
      const std::string entry(reinterpret_cast<const char*>(e), e[0] + 1u);
      if (!whole_records) {
        out.insert(entry);
        continue;
      }
      const int fragment = fragment_number(e[2]);
      if (fragment == 0) record.clear(), next_fragment = 0;
      if (fragment != next_fragment) {
        next_fragment = -1;
        continue;
      }
      record.push_back(entry);
      next_fragment++;
      if (last_fragment(e[2])) {
        out.insert(record.begin(), record.end());
        next_fragment = -1;
      }
    }
  }
  return out;
}

std::vector<uint32_t> leaves(const std::vector<uint8_t>& file) {
  std::vector<uint32_t> out;
  const uint32_t order = header_order(file.data());
  for (uint32_t n = 0; kFirstNodeOffset + (n + 1) * kNodeSize <= file.size(); n++)
    if (load16(&file[kFirstNodeOffset + n * kNodeSize + offsetof(NodeHeader, level)], order) == 0) out.push_back(n);
  return out;
}

using RebuildFuzz = MaintTest;

TEST_F(RebuildFuzz, DamagedFilesRebuildToSoundFiles) {
  std::string error;
  const std::vector<rel::Seed> corpus = rel::make_corpus(dir_.path(), &error);
  ASSERT_FALSE(corpus.empty()) << error;
  int rebuilt = 0, compound = 0, checked_leaves = 0;
  for (int i = 0; i < inputs(); i++) {
    const rel::Seed& seed = corpus[static_cast<size_t>(i) % corpus.size()];
    SCOPED_TRACE(testing::Message() << "input " << i << " from " << seed.name);
    std::vector<uint8_t> file = seed.bytes;
    rel::mutate_file(&file, 0x5EED0000u + static_cast<uint32_t>(i));
    write_file(path("damaged.idx"), file);
    ciunlink(path("rebuilt.idx").c_str());
    const int rc = cbuild(path("damaged.idx").c_str(), path("rebuilt.idx").c_str(), nullptr);
    if (rc == TVX_E_SEGTABLE) {  // a compound index needs the caller's list
      EXPECT_FALSE(file_exists(path("rebuilt.idx")));
      compound++;
      continue;
    }
    ASSERT_TRUE(rc == 0 || rc == TVX_E_NODE) << rc;
    rebuilt++;
    const VerifyResult v = verify_index_file(path("rebuilt.idx"));
    ASSERT_TRUE(v.ok()) << v.summary();
    {
      // The library's own check agrees.
      Block cb;
      ASSERT_EQ(_bopen(cb, path("rebuilt.idx").c_str(), 'S', TVX_ACCESS_READ), 0);
      EXPECT_EQ(bcheck(cb), 0) << "node " << +cb->chknode << " finding " << +cb->chkcode;
    }
    // With the header as it was, each leaf left whole comes across whole.
    if (file.size() < kFirstNodeOffset || !std::equal(file.begin(), file.begin() + kFirstNodeOffset, seed.bytes.begin()))
      continue;
    std::vector<uint32_t> whole;
    for (const uint32_t n : leaves(seed.bytes)) {
      const size_t at = kFirstNodeOffset + n * kNodeSize;
      if (at + kNodeSize <= file.size() && std::equal(file.begin() + at, file.begin() + at + kNodeSize, seed.bytes.begin() + at))
        whole.push_back(n);
    }
    const std::vector<uint8_t> out = read_file(path("rebuilt.idx"));
    const std::set<std::string> got = leaf_entries(out, leaves(out));
    for (const std::string& e : leaf_entries(seed.bytes, whole, true)) EXPECT_TRUE(got.count(e)) << "an entry was lost";
    checked_leaves += static_cast<int>(whole.size());
  }
  EXPECT_GT(rebuilt, inputs() / 2);
  EXPECT_GT(checked_leaves, 0);
  std::printf("rebuilt %d damaged files (%d with a compound index refused), %d whole leaves checked\n", rebuilt,
              compound, checked_leaves);
}

}  // namespace
}  // namespace tvx::test
