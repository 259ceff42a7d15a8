// Inserting: fragments, the split thresholds, root splits, positions kept
// in step, the duplicate rules and the caller's key order.
#include "btree/btree_unit_fixture.h"

namespace tvx::test {
namespace {

class Insert : public TreeFile {
 protected:
  void SetUp() override { open_file(); }
};

// Data of index 1 (4-byte keys): 240 bytes fit one fragment.
struct FragmentCase {
  int datalen;
  std::vector<int> dbytes;  // fragment bytes as stored, in order
};

TEST_F(Insert, DataIsCutIntoNumberedFragments) {
  const FragmentCase cases[] = {{0, {128}}, {1, {128}}, {240, {128}}, {241, {0, 129}}, {481, {0, 1, 130}}};
  int32_t key = 0;
  for (const FragmentCase& c : cases) {
    ASSERT_EQ(add(1, key, 0, std::string(c.datalen, 'x')), 0) << c.datalen;
    ++key;
  }
  std::vector<int> got;
  for (const RawEntry& e : node(0).entries) got.push_back(e.dbyte);
  std::vector<int> want;
  for (const FragmentCase& c : cases) want.insert(want.end(), c.dbytes.begin(), c.dbytes.end());
  EXPECT_EQ(got, want);
}

TEST_F(Insert, AtMost128FragmentsAreStored) {
  const std::string most(128 * 240, 'm');
  ASSERT_EQ(add(1, 1, 0, most), 0);
  EXPECT_EQ(add(1, 2, 0, most + "!"), TVX_E_RANGE);
  ASSERT_EQ(find(1, 1), 0);
  EXPECT_EQ(+cb_.retlen, most.size());
  EXPECT_EQ(data_now(), most);
  EXPECT_EQ(find(1, 2), TVX_E_FAIL);
  // The last fragment is number 127 with bit 7: walk the raw leaves.
  int last = -1;
  for (uint32_t n = cb_.root0; n != kNoNodeForTests;) {
    RawNode r = node(n);
    if (r.level > 0) {
      n = r.child0;
      continue;
    }
    for (const RawEntry& e : r.entries) last = e.dbyte;
    n = r.rightsib;
  }
  EXPECT_EQ(last, 255);
}

TEST_F(Insert, PositionStandsOnTheFirstFragment) {
  ASSERT_EQ(add(1, 7, 3, std::string(700, 'z')), 0);
  EXPECT_EQ(fgetdbyte(&cb_, 1), 0);
  EXPECT_EQ(fgetrcval(&cb_, 1), 3u);
  ASSERT_EQ(cgetcur(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(+cb_.retlen, 700u);
}

TEST_F(Insert, AscendingInsertsFillTheRightmostLeafBeforeItSplits) {
  // Entries of 111 bytes: 18 fit below 2030 bytes, the 19th overflows.
  const std::string data(100, 'a');
  for (int k = 0; k < 19; k++) ASSERT_EQ(add(1, k, 0, data), 0);
  EXPECT_EQ(+cb_.height0, 2u);
  const RawNode root = node(cb_.root0);
  ASSERT_EQ(root.count, 1);
  const RawNode left = node(root.child0), right = node(left.rightsib);
  EXPECT_EQ(left.count, 18);
  EXPECT_EQ(right.count, 1);
  EXPECT_EQ(right.leftsib, root.child0);
  // A leaf in the middle of its level splits in halves (threshold 1015):
  // fill the left leaf from below until it overflows.
  ASSERT_EQ(add(1, -1, 0, data), 0);
  const RawNode l2 = node(root.child0);
  EXPECT_EQ(l2.count, 9);
  EXPECT_EQ(node(l2.rightsib).count, 10);
}

TEST_F(Insert, RootSplitRaisesTheHeight) {
  const std::string data(200, 'r');
  int k = 0;
  while (+cb_.height0 < 3) ASSERT_EQ(add(1, k++, 0, data), 0);
  const RawNode root = node(cb_.root0);
  EXPECT_EQ(root.level, 2);
  EXPECT_EQ(root.count, 1);
  for (int i = 0; i < k; i++) ASSERT_EQ(find(1, i), 0) << i;
}

TEST_F(Insert, PositionsOfOtherIndexesStayOnTheirEntries) {
  ASSERT_EQ(add(3, 42, 9, "three"), 0);
  ASSERT_EQ(find(3, 42, 9), 0);
  // Index 1 sorts before index 3 in the same leaves: inserts shift and
  // split the leaf under index 3's position.
  for (int k = 0; k < 200; k++) ASSERT_EQ(add(1, 1000 - k, 0, std::string(50, 'q')), 0);
  ASSERT_EQ(cgetcur(&cb_, 3, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 42);
  EXPECT_EQ(+cb_.rcval, 9u);
  EXPECT_EQ(data_now(), "three");
}

TEST_F(Insert, DuplicateRules) {
  ASSERT_EQ(add(1, 5, 1), 0);
  EXPECT_EQ(add(1, 5, 1), TVX_E_FAIL);
  EXPECT_EQ(add(1, 5, 2), 0);
  int32_t k = 5;
  EXPECT_EQ(cunqadd(&cb_, 1, &k, 9, nullptr, 0), TVX_E_FAIL);
  k = 6;
  EXPECT_EQ(cunqadd(&cb_, 1, &k, 9, nullptr, 0), 0);
  std::string s(242, 's');
  EXPECT_EQ(cdupadd(&cb_, 2, s.data(), 0, nullptr, 0), TVX_E_RANGE);  // 243 bytes with the NUL
  s.resize(241);
  EXPECT_EQ(cdupadd(&cb_, 2, s.data(), 0, nullptr, 0), 0);
  EXPECT_EQ(cdupadd(&cb_, 51, &k, 0, nullptr, 0), TVX_E_RANGE);
  EXPECT_EQ(cdupadd(&cb_, 1, &k, 0, nullptr, -1), TVX_E_RANGE);
}

TEST_F(Insert, SaveAndChangeReplaceTheData) {
  int32_t k = 3;
  ASSERT_EQ(csave(&cb_, 1, &k, 1, "one", 3), 0);
  ASSERT_EQ(csave(&cb_, 1, &k, 1, "uno", 3), 0);
  ASSERT_EQ(find(1, 3, 1), 0);
  EXPECT_EQ(data_now(), "uno");
  const std::string longer(600, 'L');
  ASSERT_EQ(cchange(&cb_, 1, &k, 1, longer.data(), 600), 0);
  ASSERT_EQ(find(1, 3, 1), 0);
  EXPECT_EQ(data_now(), longer);
  EXPECT_EQ(cchange(&cb_, 1, &k, 2, "x", 1), TVX_E_FAIL);
}

class InsertReversed : public TreeFile {
 protected:
  void SetUp() override { open_file('E', TVX_ORDER_REVERSED); }
};

TEST_F(InsertReversed, CallerKeyComesBackInHostOrderAndDupaddTakesHostKeys) {
  cb_.keyorder = 0;  // left in file order by an earlier underscore call
  int32_t k = 0x01020304;
  ASSERT_EQ(cdupadd(&cb_, 1, &k, 0, "d", 1), 0);
  EXPECT_EQ(k, 0x01020304);
  ASSERT_EQ(find(1, 0x01020304), 0);
  EXPECT_EQ(key_now(), 0x01020304);
  // On disk the key is reversed.
  const RawEntry e = node(0).entries.at(0);
  EXPECT_EQ(e.rest[0], 0x01);
}

}  // namespace
}  // namespace tvx::test
