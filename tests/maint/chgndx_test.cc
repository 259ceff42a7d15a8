// Key-type change of empty indexes (cchgndx): what changes in the file and
// in the block, what is refused, and a shared file's other openers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/file_header.h"
#include "indexfile/file_fixture.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

constexpr TvxSegment kEnd = {TVX_KEY_END_SEGMENTS, 0, 0, 0, {}};
const TvxSegment kLongSegments[] = {{TVX_KEY_LONG, 0, 0, 0, {}}, kEnd};
const TvxSegment kStringSegments[] = {{TVX_KEY_STRING, 0, 0, 0, {}}, {TVX_KEY_SHORT, 1, 0, 0, {}}, kEnd};
const TvxSegment kOtherSegments[] = {{TVX_KEY_USHORT, 0, 0, 0, {}}, kEnd};

class ChgndxTest : public ::testing::Test {
 protected:
  // Index 1 (type 0) holds "held"; 2 and 3 are compound; 4 and 5 are
  // empty, type 0.
  void SetUp() override {
    Block b;
    ASSERT_EQ(bcreate(b, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, desc), 0);
    char key[] = "held";
    ASSERT_EQ(cdupadd(b, 1, key, 1, nullptr, 0), 0);
  }
  void open(Block& b, int mode = TVX_MODE_EXCLUSIVE, int access = TVX_ACCESS_READWRITE) {
    ASSERT_EQ(bopen(b, path.c_str(), mode, access, desc), 0);
  }
  // The key type of `ndx` in the header on disk.
  int type_on_disk(int ndx) { return read_file(path).at(192 + ndx); }

  TempDir dir;
  std::string path = dir.file("f.tvx");
  const TvxKeyDesc desc[3] = {{2, TVX_KEY_COMPOUND, kLongSegments}, {3, TVX_KEY_COMPOUND, kStringSegments}, {}};
};

TEST_F(ChgndxTest, RepeatedTypesChangeNothingInTheFileAndInstallTheirTables) {
  // What an open and a close alone leave in the file.
  {
    Block b;
    open(b);
  }
  const std::vector<uint8_t> plain = read_file(path);
  {
    Block b;
    open(b);
  }
  const std::vector<uint8_t> twice = read_file(path);
  {
    Block b;
    open(b);
    const uint32_t counter = b->updcount;
    const TvxKeyDesc list[] = {{1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_COMPOUND, kOtherSegments}, {}};
    EXPECT_EQ(cchgndx(b, list), 0);
    EXPECT_EQ(+b->status, 0);
    EXPECT_EQ(+b->segtabs[2], kOtherSegments);
    EXPECT_EQ(+b->segtabs[3], kStringSegments);  // not named: kept
    EXPECT_EQ(+b->updcount, counter);
    // An empty list installs nothing and changes nothing.
    const TvxKeyDesc empty[] = {{}};
    EXPECT_EQ(cchgndx(b, empty), 0);
    EXPECT_EQ(+b->segtabs[3], kStringSegments);
  }
  // The file differs from the one before by what an open and close does.
  const std::vector<uint8_t> after = read_file(path);
  ASSERT_EQ(after.size(), plain.size());
  EXPECT_EQ(u32_at(after, 0, 1) - u32_at(twice, 0, 1), u32_at(twice, 0, 1) - u32_at(plain, 0, 1));
  EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), twice.begin() + 4));
}

TEST_F(ChgndxTest, AChangeReachesTheFileAndOrdersTheNewKeys) {
  {
    Block b;
    open(b);
    const TvxKeyDesc list[] = {{4, TVX_KEY_LONG, nullptr}, {5, TVX_KEY_COMPOUND, kOtherSegments}, {}};
    EXPECT_EQ(cchgndx(b, list), 0);
    EXPECT_EQ(+b->keytypes[4], TVX_KEY_LONG);
    EXPECT_EQ(+b->segtabs[5], kOtherSegments);
    EXPECT_EQ(+b->segtabs[2], kLongSegments);
    for (int32_t k : {300, -5, 7}) ASSERT_EQ(cdupadd(b, 4, &k, 1, nullptr, 0), 0);
    ASSERT_EQ(cfirst(b, 4, nullptr, 0), 0);
    int32_t first;
    std::memcpy(&first, b->keyptr, 4);
    EXPECT_EQ(first, -5);
  }
  EXPECT_EQ(type_on_disk(4), TVX_KEY_LONG);
  EXPECT_EQ(type_on_disk(5), TVX_KEY_COMPOUND);
  const TvxKeyDesc old[] = {{4, TVX_KEY_STRING, nullptr}, {}};
  Block b;
  EXPECT_EQ(bopen(b, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE, old), TVX_E_KEYTYPE);
  const TvxKeyDesc now[] = {desc[0], desc[1], {4, TVX_KEY_LONG, nullptr}, {5, TVX_KEY_COMPOUND, kOtherSegments}, {}};
  Block again;
  EXPECT_EQ(bopen(again, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE, now), 0);
}

TEST_F(ChgndxTest, AnIndexHoldingAnEntryKeepsItsType) {
  {
    Block b;
    open(b);
    const TvxKeyDesc list[] = {{1, TVX_KEY_LONG, nullptr}, {}};
    EXPECT_EQ(cchgndx(b, list), TVX_E_NDXNOTEMPTY);
    EXPECT_EQ(+b->status, TVX_E_NDXNOTEMPTY);
    EXPECT_EQ(+b->keytypes[1], TVX_KEY_STRING);
  }
  EXPECT_EQ(type_on_disk(1), TVX_KEY_STRING);
}

// Each list starts with a valid change of index 4; the later descriptor
// fails, and nothing of the list takes effect.
TEST_F(ChgndxTest, RefusedListsChangeNothing) {
  const TvxSegment empty[] = {kEnd};
  const TvxSegment bad_type[] = {{21, 0, 0, 0, {}}, kEnd};
  const TvxSegment nested[] = {{TVX_KEY_COMPOUND, 0, 0, 0, {}}, kEnd};
  struct Case {
    const char* name;
    TvxKeyDesc bad;
    int code;
  };
  std::vector<Case> cases = {
      {"key type 21", {5, 21, nullptr}, TVX_E_KEYTYPE},
      {"index 46", {46, TVX_KEY_STRING, nullptr}, TVX_E_NDXRESERVED},
      {"index holding an entry", {1, TVX_KEY_LONG, nullptr}, TVX_E_NDXNOTEMPTY},
      {"compound without a table", {5, TVX_KEY_COMPOUND, nullptr}, TVX_E_SEGTABLE},
      {"compound with an empty table", {5, TVX_KEY_COMPOUND, empty}, TVX_E_SEGTABLE},
      {"segment of type 21", {5, TVX_KEY_COMPOUND, bad_type}, TVX_E_SEGTABLE},
      {"compound segment", {5, TVX_KEY_COMPOUND, nested}, TVX_E_SEGTABLE},
      {"repeat with a bad table", {2, TVX_KEY_COMPOUND, empty}, TVX_E_SEGTABLE},
  };
  for (uint8_t t = 11; t <= 15; t++) cases.push_back({"key type 11..15", {5, t, nullptr}, TVX_E_KEYTYPE});
  Block b;
  open(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bad.keytype));
    const TvxKeyDesc list[] = {{4, TVX_KEY_LONG, nullptr}, c.bad, {}};
    EXPECT_EQ(cchgndx(b, list), c.code);
    EXPECT_EQ(+b->status, c.code);
    EXPECT_EQ(+b->keytypes[4], TVX_KEY_STRING);
    EXPECT_EQ(+b->segtabs[2], kLongSegments);
  }
  EXPECT_EQ(cchgndx(b, nullptr), TVX_E_KEYTYPE);
  b.close();
  EXPECT_EQ(type_on_disk(4), TVX_KEY_STRING);
  Block closed;
  const TvxKeyDesc list[] = {{4, TVX_KEY_LONG, nullptr}, {}};
  EXPECT_EQ(cchgndx(closed, list), TVX_E_NOTOPEN);
}

TEST_F(ChgndxTest, ReadOnlyOpenRefusesAChangeOnly) {
  Block b;
  open(b, 'S', TVX_ACCESS_READ);
  const TvxKeyDesc change[] = {{4, TVX_KEY_LONG, nullptr}, {}};
  EXPECT_EQ(cchgndx(b, change), TVX_E_READONLY);
  EXPECT_EQ(+b->keytypes[4], TVX_KEY_STRING);
  const TvxKeyDesc repeat[] = {{2, TVX_KEY_COMPOUND, kOtherSegments}, {}};
  EXPECT_EQ(cchgndx(b, repeat), 0);
  EXPECT_EQ(+b->segtabs[2], kOtherSegments);
  b.close();
  EXPECT_EQ(type_on_disk(4), TVX_KEY_STRING);
}

// On a shared file with the write-in-progress marker: the change is one
// whole write access, the marker is clear and the update counter raised
// afterwards, and another process sees the new type and writes at once
// while this opener keeps the file open.
TEST_F(ChgndxTest, SharedFileInMarkerPolicy) {
  Block b;
  open(b, 'S');
  ASSERT_EQ(csetfile(b, TVX_POLICY_MARKER), 0);
  const uint32_t counter = u32_at(read_file(path), 0, 1);
  const TvxKeyDesc list[] = {{4, TVX_KEY_LONG, nullptr}, {}};
  ASSERT_EQ(cchgndx(b, list), 0);
  const std::vector<uint8_t> after = read_file(path);
  EXPECT_EQ(u16_at(after, kMarkerOffset, 1), 0);
  EXPECT_GT(u32_at(after, 0, 1), counter);
  EXPECT_EQ(after.at(192 + 4), TVX_KEY_LONG);
  EXPECT_EQ(+b->writedepth, 0);
  EXPECT_EQ(+b->readdepth, 0);

  EXPECT_EQ(run_child({"chg_add_long", path, "4", std::to_string(TVX_KEY_LONG), "-12"}), 0);
  ASSERT_EQ(cfirst(b, 4, nullptr, 0), 0);
  int32_t key;
  std::memcpy(&key, b->keyptr, 4);
  EXPECT_EQ(key, -12);
}

}  // namespace
}  // namespace tvx::test
