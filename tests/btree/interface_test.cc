// The B-tree interface (btree/btree.h) as the layers above use it: many
// operations inside one bracket the caller holds, arguments and results in
// a TreeCall, and the block's argument fields left as the caller set them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "btree/btree.h"
#include "btree/btree_unit_fixture.h"

namespace tvx::test {
namespace {

struct Setting {
  char mode;
  int order;
};

class Interface : public TreeFile, public ::testing::WithParamInterface<Setting> {
 protected:
  void SetUp() override {
    open_file(GetParam().mode, GetParam().order);
    cb_.nolockchk = 1;  // a shared file's current entry goes without its record lock
    // The caller's own arguments, which no operation may touch.
    cb_.ndx = 3;
    cb_.keyptr = &caller_key_;
    cb_.keyorder = kHostOrder;
    cb_.rcval = 0xDEADBEEFu;
    cb_.dataptr = caller_data_;
    cb_.datalen = 17;
  }
  void expect_caller_fields() {
    // (Copies: the block's fields are packed, and a reference to one would
    // be misaligned.)
    EXPECT_EQ(+cb_.ndx, 3);
    EXPECT_EQ(static_cast<void*>(cb_.keyptr), static_cast<void*>(&caller_key_));
    EXPECT_EQ(+cb_.keyorder, kHostOrder);
    EXPECT_EQ(+cb_.rcval, 0xDEADBEEFu);
    EXPECT_EQ(static_cast<void*>(cb_.dataptr), static_cast<void*>(caller_data_));
    EXPECT_EQ(+cb_.datalen, 17);
    EXPECT_EQ(caller_key_, 0x01020304);
  }
  static std::string data_of(int32_t k) { return std::string(static_cast<size_t>(k % 300), static_cast<char>('a' + k % 26)); }
  // A call on index 1 for key k (host order in key_) with record value k.
  TreeCall call(int32_t k, void* data = nullptr, int len = 0) {
    key_ = k;
    return TreeCall{1, &key_, kHostOrder, static_cast<uint32_t>(k), data, len};
  }

  int32_t caller_key_ = 0x01020304;
  uint8_t caller_data_[32] = {};
  int32_t key_ = 0;
  char out_[1024] = {};
};

TEST_P(Interface, ManyOperationsInOneBracketLeaveTheCallersFieldsAlone) {
  constexpr int32_t kCount = 400;
  ASSERT_EQ(strtwrit(&cb_), 0);
  for (int32_t k = 0; k < kCount; k++) {
    std::string d = data_of(k);
    TreeCall c = call(k, d.data(), static_cast<int>(d.size()));
    ASSERT_EQ(tree_add(&cb_, c), 0) << k;
    EXPECT_EQ(key_, k) << "the key comes back in the order it came";
  }
  expect_caller_fields();

  for (int32_t k = 0; k < kCount; k += 7) {
    TreeCall c = call(k, out_, sizeof out_);
    ASSERT_EQ(tree_find(&cb_, c), 0) << k;
    EXPECT_EQ(key_, k) << "a find leaves the sought key in host order";
    EXPECT_EQ(c.rcval, static_cast<uint32_t>(k));
    EXPECT_EQ(std::string(out_, static_cast<size_t>(c.datalen)), data_of(k));
    EXPECT_EQ(+cb_.retlen, data_of(k).size());
    EXPECT_EQ(c.key, cb_.curentry);
  }
  TreeCall gone = call(kCount + 5, out_, sizeof out_);
  EXPECT_EQ(tree_find(&cb_, gone), TVX_E_FAIL);

  // Every entry in key order, each record once whatever its fragments.
  TreeCall walk = call(0, out_, sizeof out_);
  int32_t seen = 0;
  for (int rc = tree_first(&cb_, walk); rc == 0; rc = tree_next(&cb_, walk), seen++) {
    ASSERT_EQ(walk.rcval, static_cast<uint32_t>(seen));
    ASSERT_EQ(std::string(out_, static_cast<size_t>(walk.datalen)), data_of(seen));
    walk.data = out_;
    walk.datalen = sizeof out_;
  }
  EXPECT_EQ(seen, kCount);
  expect_caller_fields();

  // The changes that search first.
  std::string fresh = "fresh";
  TreeCall c = call(10, fresh.data(), static_cast<int>(fresh.size()));
  EXPECT_EQ(tree_add_unique(&cb_, c), TVX_E_FAIL);
  c = call(10, fresh.data(), static_cast<int>(fresh.size()));
  EXPECT_EQ(tree_save(&cb_, c), 0);
  c = call(11, fresh.data(), static_cast<int>(fresh.size()));
  EXPECT_EQ(tree_change(&cb_, c), 0);
  c = call(kCount, fresh.data(), static_cast<int>(fresh.size()));
  EXPECT_EQ(tree_change(&cb_, c), TVX_E_FAIL);
  c = call(kCount, fresh.data(), static_cast<int>(fresh.size()));
  EXPECT_EQ(tree_add_unique(&cb_, c), 0);
  for (int32_t k : {10, 11, kCount}) {
    TreeCall f = call(k, out_, sizeof out_);
    ASSERT_EQ(tree_find(&cb_, f), 0) << k;
    EXPECT_EQ(std::string(out_, static_cast<size_t>(f.datalen)), fresh) << k;
  }
  expect_caller_fields();

  // Deleting by key and at the current entry.
  c = call(20);
  EXPECT_EQ(tree_delete(&cb_, c), 0);
  c = call(20);
  EXPECT_EQ(tree_delete(&cb_, c), TVX_E_FAIL);
  TreeCall cur = call(21, out_, sizeof out_);
  ASSERT_EQ(tree_find(&cb_, cur), 0);
  TreeCall del{1};
  EXPECT_EQ(tree_delete_current(&cb_, del), 0);
  TreeCall after = call(0, out_, sizeof out_);
  ASSERT_EQ(tree_next(&cb_, after), 0);
  EXPECT_EQ(after.rcval, 22u) << "the step after a deleted current entry gives the one behind it";
  expect_caller_fields();

  EXPECT_EQ(endwrit(&cb_), 0);
  expect_caller_fields();
}

TEST_P(Interface, BadArgumentsAreRefusedWithoutTouchingTheFile) {
  ASSERT_EQ(strtwrit(&cb_), 0);
  for (int ndx : {0, 51, -1}) {
    TreeCall c{ndx, &key_};
    EXPECT_EQ(tree_find(&cb_, c), TVX_E_RANGE) << ndx;
    EXPECT_EQ(tree_next(&cb_, c), TVX_E_RANGE) << ndx;
    EXPECT_EQ(tree_add(&cb_, c), TVX_E_RANGE) << ndx;
    EXPECT_EQ(tree_delete(&cb_, c), TVX_E_RANGE) << ndx;
  }
  TreeCall no_key{1};
  EXPECT_EQ(tree_find(&cb_, no_key), TVX_E_RANGE);
  EXPECT_EQ(tree_add(&cb_, no_key), TVX_E_RANGE);
  TreeCall negative = call(1, out_, -1);
  EXPECT_EQ(tree_add(&cb_, negative), TVX_E_RANGE);
  EXPECT_EQ(endwrit(&cb_), 0);
  expect_caller_fields();
  TreeCall none = call(1, out_, sizeof out_);
  ASSERT_EQ(strtread(&cb_), 0);
  EXPECT_EQ(tree_first(&cb_, none), TVX_E_FAIL) << "nothing was stored";
  EXPECT_EQ(endread(&cb_), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Interface,
                         ::testing::Values(Setting{'E', TVX_ORDER_HOST}, Setting{'S', TVX_ORDER_REVERSED}),
                         [](const ::testing::TestParamInfo<Setting>& i) {
                           return std::string(i.param.mode == 'E' ? "Exclusive" : "Shared") +
                                  (i.param.order == TVX_ORDER_HOST ? "Host" : "Reversed");
                         });

}  // namespace
}  // namespace tvx::test
