// Deleting: all fragments go, the position stays between its neighbours
// whatever the rebalancing freed, emptied trees shrink back to one leaf,
// and positions of other indexes in freed leaves find their way back.
#include "btree/btree_unit_fixture.h"
#include "btree/btree.h"
#include "btree/tree_verifier.h"

namespace tvx::test {
namespace {

// Keys 0..kKeys-1 of index 1 with data big enough for ten entries a leaf,
// and index 3's keys behind them.
constexpr int kKeys = 60;
const std::string kData(180, 'd');

struct DeleteCase {
  int rebal;
  std::vector<int32_t> gone;  // deleted by key first
  int32_t current;            // then deleted with cdelcur
  int32_t next, prev;         // what cnext / cprev give afterwards (-1: nothing)
};

class Delete : public TreeFile, public ::testing::WithParamInterface<DeleteCase> {
 protected:
  void SetUp() override {
    open_file();
    cb_.rebal = static_cast<uint32_t>(GetParam().rebal);
    for (int k = 0; k < kKeys; k++) ASSERT_EQ(add(1, k, 0, kData), 0);
    for (int k = 0; k < 3; k++) ASSERT_EQ(add(3, k, 0, kData), 0);
  }
};

std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t k = from; k < to; k++) v.push_back(k);
  return v;
}

TEST_P(Delete, NeighboursAfterDeleteAtThePosition) {
  const DeleteCase& c = GetParam();
  for (int32_t k : c.gone) ASSERT_EQ(del(1, k), 0) << k;
  for (int dir = 0; dir < 2; dir++) {
    if (dir == 1) {
      // Same deletion again from scratch for the other direction.
      TearDown();
      SetUp();
      for (int32_t k : c.gone) ASSERT_EQ(del(1, k), 0);
    }
    ASSERT_EQ(find(1, c.current), 0);
    ASSERT_EQ(cdelcur(&cb_, 1), 0);
    EXPECT_EQ(cdelcur(&cb_, 1), TVX_E_FAIL);
    const int32_t want = dir == 0 ? c.next : c.prev;
    const int rc = dir == 0 ? cnext(&cb_, 1, buf_, sizeof buf_) : cprev(&cb_, 1, buf_, sizeof buf_);
    if (want < 0) {
      EXPECT_EQ(rc, TVX_E_FAIL) << dir;
    } else {
      ASSERT_EQ(rc, 0) << dir;
      EXPECT_EQ(key_now(), want) << dir;
      EXPECT_EQ(data_now(), kData);
    }
  }
  EXPECT_EQ(find(1, c.current), c.next < 0 ? TVX_E_FAIL : 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, Delete,
                         ::testing::Values(DeleteCase{0, {}, 30, 31, 29}, DeleteCase{1, {}, 30, 31, 29},
                                           DeleteCase{0, {}, 0, 1, -1}, DeleteCase{1, {}, 0, 1, -1},
                                           DeleteCase{0, {}, 59, -1, 58}, DeleteCase{1, {}, 59, -1, 58},
                                           // whole leaves emptied around the deleted entry
                                           DeleteCase{0, range(10, 30), 30, 31, 9},
                                           DeleteCase{1, range(10, 30), 30, 31, 9},
                                           DeleteCase{1, range(31, 50), 30, 50, 29},
                                           DeleteCase{1, range(0, 59), 59, -1, -1},
                                           DeleteCase{0, range(1, 60), 0, -1, -1}));

class Shrink : public TreeFile {
 protected:
  void SetUp() override { open_file(); }
};

TEST_F(Shrink, DeletingEverythingLeavesOneEmptyLeaf) {
  cb_.rebal = 1;
  constexpr int kMany = 1500;
  for (int k = 0; k < kMany; k++) ASSERT_EQ(add(1, k, 0, kData), 0);
  ASSERT_GE(+cb_.height0, 3u);
  for (int k = 0; k < kMany; k += 2) ASSERT_EQ(del(1, k), 0);
  for (int k = kMany - 1; k > 0; k -= 2) ASSERT_EQ(del(1, k), 0);
  EXPECT_EQ(+cb_.height0, 1u);
  const RawNode root = node(cb_.root0);
  EXPECT_EQ(root.level, 0);
  EXPECT_EQ(root.count, 0);
  EXPECT_EQ(root.free, 2030);
  EXPECT_NE(+cb_.freehead, -1);
  EXPECT_EQ(cfirst(&cb_, 1, buf_, sizeof buf_), TVX_E_FAIL);
  // The freed nodes are used again.
  const uint32_t used = cb_.nodenext;
  for (int k = 0; k < 100; k++) ASSERT_EQ(add(1, k, 0, kData), 0);
  EXPECT_EQ(+cb_.nodenext, used);
}

TEST_F(Shrink, WithoutRebalancingEmptyLeavesArePassedOver) {
  for (int k = 0; k < 60; k++) ASSERT_EQ(add(1, k, 0, kData), 0);
  for (int k = 5; k < 55; k++) ASSERT_EQ(del(1, k), 0);
  EXPECT_EQ(+cb_.freehead, -1);
  ASSERT_EQ(find(1, 4), 0);
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 55);
  ASSERT_EQ(cprev(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 4);
  EXPECT_EQ(del(1, 4, 7), TVX_E_FAIL);  // another record value
}

TEST_F(Shrink, AllFragmentsGoAlsoAcrossLeaves) {
  cb_.rebal = 1;
  for (int k = 0; k < 12; k++) ASSERT_EQ(add(1, k, 0, kData), 0);
  ASSERT_EQ(add(1, 6, 1, std::string(3000, 'f')), 0);  // 13 fragments, several leaves
  ASSERT_EQ(del(1, 6, 1), 0);
  ASSERT_EQ(find(1, 6, 0), 0);
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 7);
  EXPECT_EQ(+cb_.retlen, kData.size());
}

// Exclusive files never re-find for another process; a position whose leaf
// a rebalancing delete freed must re-find all the same.
TEST_F(Shrink, PositionInAFreedLeafFindsItsWayBack) {
  cb_.rebal = 1;
  for (int k = 0; k < 30; k++) ASSERT_EQ(add(1, k, 0, kData), 0);
  for (int k = 0; k < 40; k++) ASSERT_EQ(add(3, k, 0, kData), 0);
  // Index 1's position runs past its end, onto index 3's first entry.
  ASSERT_EQ(find(1, 1000), TVX_E_FAIL);
  // Index 3 empties (and frees) those leaves.
  for (int k = 0; k < 40; k++) ASSERT_EQ(del(3, k), 0);
  for (int k = 0; k < 30; k++) ASSERT_EQ(add(3, 100 + k, 0, kData), 0);  // reuse the freed nodes
  ASSERT_EQ(cprev(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 29);
  EXPECT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), TVX_E_FAIL);
  ASSERT_EQ(cnext(&cb_, 3, buf_, sizeof buf_), TVX_E_FAIL);
  ASSERT_EQ(cprev(&cb_, 3, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 129);
}


// Taking an entry out by its leaf (the rebuild's way with entries no search
// reaches) makes no descent: the appends that follow must not take the
// last descent's path, which leads to another leaf, for the path of the
// leaf they grow.
class TakeOutByLeaf : public TreeFile {};

TEST_F(TakeOutByLeaf, AppendsAfterItSplitUnderTheRightParent) {
  open_file();
  const std::string data(200, 'x');
  int32_t last = 0;
  for (int32_t k = 0; k < 30000; k += 10, last = k) ASSERT_EQ(add(1, k, 0, data), 0);
  last -= 10;
  ASSERT_GE(+cb_.height0, 3u);  // the first and the last leaf have different parents
  ASSERT_EQ(find(1, last), 0);
  const uint32_t right = cb_.path[0];
  const std::vector<uint8_t> bytes = node_bytes(right);
  const RawNode raw = node(right);
  size_t off = 18;
  for (int i = 0; i + 1 < raw.count; i++) off += bytes[off] + 1u;
  const std::vector<uint8_t> entry(bytes.begin() + static_cast<std::ptrdiff_t>(off),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(off + bytes[off] + 1u));

  ASSERT_EQ(find(1, 0), 0);  // the last descent ends in the first leaf
  ASSERT_EQ(tree_take_out_at(&cb_, right, entry.data()), 0);
  for (int32_t k = last; k < last + 4000; k += 10) ASSERT_EQ(add(1, k, 0, data), 0);
  ASSERT_EQ(mclose(&cb_), 0);
  const VerifyResult v = verify_index_file(path_);
  EXPECT_TRUE(v.ok()) << v.summary();
  EXPECT_EQ(v.records.size(), 3000u + 400u - 1u);
}

}  // namespace
}  // namespace tvx::test
