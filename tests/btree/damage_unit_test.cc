// Damaged nodes give -30 and never make a call crash, hang or read outside
// a node: impossible counts, entries running past the node or not fitting
// their key, a sibling chain that loops, a child on the wrong level.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "btree/btree_unit_fixture.h"

namespace tvx::test {
namespace {

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

struct DamageCase {
  const char* name;
  // Patches the file of a two-level tree (root node r, leaves l0 -> l1).
  std::function<void(TreeFile*, uint32_t r, uint32_t l0, uint32_t l1)> damage;
};

class Damage : public TreeFile, public ::testing::WithParamInterface<DamageCase> {
 protected:
  void SetUp() override {
    open_file();
    for (int k = 0; k < 19; k++) ASSERT_EQ(add(1, k, 0, std::string(100, 'a')), 0);
    ASSERT_EQ(+cb_.height0, 2u);
  }
};

TEST_P(Damage, GivesMinus30) {
  const RawNode root = node(cb_.root0);
  const uint32_t r = cb_.root0, l0 = root.child0, l1 = node(l0).rightsib;
  GetParam().damage(this, r, l0, l1);
  // Every reading path meets the damage; none may crash or loop.
  int32_t k = 18;
  const int found = cfind(&cb_, 1, &k, 0, buf_, sizeof buf_);
  int walked = cfirst(&cb_, 1, buf_, sizeof buf_);
  for (int i = 0; walked == 0 && i < 100; i++) walked = cnext(&cb_, 1, buf_, sizeof buf_);
  int back = clast(&cb_, 1, buf_, sizeof buf_);
  for (int i = 0; back == 0 && i < 100; i++) back = cprev(&cb_, 1, buf_, sizeof buf_);
  EXPECT_TRUE(found == TVX_E_NODE || walked == TVX_E_NODE || back == TVX_E_NODE)
      << found << " " << walked << " " << back;
  int32_t nk = 50;
  const int added = cdupadd(&cb_, 1, &nk, 0, "x", 1);
  EXPECT_TRUE(added == 0 || added == TVX_E_NODE) << added;
}

const DamageCase kDamage[] = {
    {"LeafCount291", [](TreeFile* t, uint32_t, uint32_t l0, uint32_t) {
       t->patch(TreeFile::node_offset(l0) + 14, le16(291));
     }},
    {"CountDisagreesWithFree", [](TreeFile* t, uint32_t, uint32_t, uint32_t l1) {
       t->patch(TreeFile::node_offset(l1) + 14, le16(2));
     }},
    {"EntryRunsPastTheNode", [](TreeFile* t, uint32_t, uint32_t l0, uint32_t) {
       t->patch(TreeFile::node_offset(l0) + 16, le16(0));
       t->patch(TreeFile::node_offset(l0) + 18, {255});
     }},
    {"EntryShorterThanItsKey", [](TreeFile* t, uint32_t, uint32_t l0, uint32_t) {
       // First entry: length 111 -> 8 (key 4 + 6 would need 10), rest of
       // the node moves with it: the walk no longer ends where free says.
       t->patch(TreeFile::node_offset(l0) + 18, {8});
     }},
    {"BranchKeyDoesNotFit", [](TreeFile* t, uint32_t r, uint32_t, uint32_t) {
       t->patch(TreeFile::node_offset(r) + 18, {15});
     }},
    {"SiblingLoop", [](TreeFile* t, uint32_t, uint32_t l0, uint32_t l1) {
       t->patch(TreeFile::node_offset(l1) + 4, le32(l0));
       t->patch(TreeFile::node_offset(l0) + 8, le32(l1));
     }},
    {"EmptyLeafLoop", [](TreeFile* t, uint32_t, uint32_t l0, uint32_t l1) {
       // l1 emptied and pointing at itself both ways.
       std::vector<uint8_t> empty(2048, 0);
       auto s = le32(l1);
       for (int i = 0; i < 4; i++) empty[4 + i] = empty[8 + i] = s[i];
       empty[16] = 2030 & 0xFF;
       empty[17] = 2030 >> 8;
       t->patch(TreeFile::node_offset(l1), empty);
       (void)l0;
     }},
    {"ChildOnTheWrongLevel", [](TreeFile* t, uint32_t r, uint32_t, uint32_t) {
       t->patch(TreeFile::node_offset(r), le32(r));
     }},
    {"ChildBeyondTheFile", [](TreeFile* t, uint32_t r, uint32_t, uint32_t) {
       t->patch(TreeFile::node_offset(r), le32(100000));
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Damage, ::testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// A step checks the order between the entry it leaves and the one it
// delivers.  Where it cannot compare the two within the leaf, it compares
// with what the position remembers: after a re-find by contents (each step
// of a shared file, as another process may have changed the tree), whose
// search takes the leaf's order on trust and skips the key prefix its
// bounds share with the sought key; and after the current entry was
// deleted.  A damaged key must end the walk with -30 there too, never come
// out of order.
struct OrderedWalk {
  const char* name;
  char mode;      // 'S': every step re-finds; 'E' steps within the leaf
  bool forward;
  int entry;      // whose first key byte is damaged, 0..5
  uint8_t value;  // set there
  int del_at;     // the entry delivered this many steps in is deleted (-1 none)
};

class OrderedSteps : public TreeFile, public ::testing::WithParamInterface<OrderedWalk> {};

TEST_P(OrderedSteps, KeysOutOfOrderEndTheWalk) {
  const OrderedWalk& w = GetParam();
  open_file();
  // Six string keys in one leaf, all starting "k00": a search between two
  // of them compares from the fourth byte on.
  for (int i = 0; i < 6; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "k%04d-x", 2 * i);
    ASSERT_EQ(cdupadd(&cb_, 2, key, static_cast<uint32_t>(i), "d", 1), 0);
  }
  const RawNode leaf = node(cb_.root0);
  ASSERT_EQ(leaf.level, 0);
  size_t off = node_offset(cb_.root0) + 18;
  for (int i = 0; i < w.entry; i++) off += leaf.entries[static_cast<size_t>(i)].len + 1u;
  patch(off + 7, {w.value});
  ASSERT_EQ(mclose(&cb_), 0);
  static const TvxKeyDesc kd[] = {{1, TVX_KEY_LONG, nullptr}, {2, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};
  ASSERT_EQ(bopen(&cb_, path_.c_str(), w.mode, TVX_ACCESS_READWRITE, kd), 0);
  cb_.nolockchk = 1;

  std::vector<std::string> met;
  int rc = w.forward ? cfirst(&cb_, 2, buf_, sizeof buf_) : clast(&cb_, 2, buf_, sizeof buf_);
  for (int i = 0; rc == 0 && i < 20; i++) {
    met.emplace_back(static_cast<const char*>(cb_.keyptr));
    if (i == w.del_at) {
      ASSERT_EQ(cdelcur(&cb_, 2), 0);
    }
    rc = w.forward ? cnext(&cb_, 2, buf_, sizeof buf_) : cprev(&cb_, 2, buf_, sizeof buf_);
  }
  if (!w.forward) std::reverse(met.begin(), met.end());
  EXPECT_EQ(rc, TVX_E_NODE);
  EXPECT_TRUE(rc != 0 || std::is_sorted(met.begin(), met.end())) << "keys delivered out of order";
}

// "\x17" on k0002 puts it before every key, yet from the fourth byte on it
// sorts between k0000 and k0004, where the search for the entry after
// k0000 lands.  0x80 puts a key after every other: stepping back past the
// deleted k0010 lands on it, and stepping on from it once deleted meets
// k0004, smaller.
const OrderedWalk kOrderedWalks[] = {
    {"InTheLeafForward", 'E', true, 1, 0x17, -1},
    {"InTheLeafBackward", 'E', false, 1, 0x17, -1},
    {"RefoundForward", 'S', true, 1, 0x17, -1},
    {"AfterADeleteBackward", 'E', false, 4, 0x80, 0},
    {"AfterADeleteBackwardShared", 'S', false, 4, 0x80, 0},
    {"AfterADeleteForward", 'E', true, 1, 0x80, 1},
    {"AfterADeleteForwardShared", 'S', true, 1, 0x80, 1},
};

INSTANTIATE_TEST_SUITE_P(Damage, OrderedSteps, ::testing::ValuesIn(kOrderedWalks),
                         [](const testing::TestParamInfo<OrderedWalk>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tvx::test
