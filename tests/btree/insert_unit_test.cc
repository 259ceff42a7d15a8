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

// A replacement by data of the same length is made where the leaf is
// cached; it must leave every node, every position and every result as the
// removal and insertion do, which rebalancing (rebal 1) still takes.
TEST_F(Insert, SameSizeReplaceEndsAsRemovalAndInsertion) {
  struct Outcome {
    std::vector<std::vector<uint8_t>> nodes;
    std::vector<std::string> seen;  // data and keys the calls delivered
    std::vector<int> codes;
  };
  const auto run = [&](uint32_t rebal, int32_t policy) {
    Outcome o;
    if (cb_.openstate == 'O') {
      EXPECT_EQ(mclose(&cb_), 0);
    }
    open_file();
    cb_.rebal = rebal;
    cb_.filemode = policy;
    std::memset(buf_, 0, sizeof buf_);
    for (int32_t k = 0; k < 120; k++) {
      EXPECT_EQ(add(1, k, 0, "one-" + std::to_string(k % 10)), 0);
      EXPECT_EQ(add(3, k, 0, "three"), 0);
    }
    EXPECT_EQ(add(1, 500, 0, std::string(700, 'F')), 0);  // three fragments
    EXPECT_EQ(find(3, 40), 0);  // another index's position, in a leaf of its own
    const auto note = [&](int rc) {
      o.codes.push_back(rc);
      o.seen.push_back(data_now() + "/" + std::to_string(key_now()));
    };
    int32_t k = 7;
    note(csave(&cb_, 1, &k, 0, "ONE-7", 5));  // same size, in place
    note(csave(&cb_, 1, &k, 0, "ONE-7!", 6));  // longer
    k = 8;
    note(cchange(&cb_, 1, &k, 0, "ONE-8", 5));
    note(find(1, 9));
    note(cchgcur(&cb_, 1, "ONE-9", 5));
    note(cnext(&cb_, 1, buf_, sizeof buf_));
    k = 500;
    const std::string other(700, 'G');
    note(csave(&cb_, 1, &k, 0, other.data(), 700));  // fragments: never in place
    k = 119;
    note(csave(&cb_, 1, &k, 0, "LAST9", 5));
    note(cnext(&cb_, 3, buf_, sizeof buf_));  // index 3 kept its place
    note(find(1, 7));
    note(cprev(&cb_, 1, buf_, sizeof buf_));
    EXPECT_EQ(cflush(&cb_), 0);
    for (uint32_t n = 0; n < cb_.nodenext; n++) o.nodes.push_back(node_bytes(n));
    EXPECT_EQ(mclose(&cb_), 0);
    return o;
  };
  for (const int32_t policy : {TVX_POLICY_LAZY, TVX_POLICY_HEADER, TVX_POLICY_LEAVES}) {
    SCOPED_TRACE(policy);
    const Outcome in_place = run(0, policy);
    const Outcome removed_and_inserted = run(1, policy);
    EXPECT_EQ(in_place.codes, removed_and_inserted.codes);
    EXPECT_EQ(in_place.seen, removed_and_inserted.seen);
    EXPECT_EQ(in_place.nodes, removed_and_inserted.nodes);
    EXPECT_EQ(in_place.seen[3], "one-9/9");
    EXPECT_EQ(in_place.seen[5], "one-0/10");
    EXPECT_EQ(in_place.seen[8], "three/41");
    EXPECT_EQ(in_place.seen[9], "ONE-7!/7");
  }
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
