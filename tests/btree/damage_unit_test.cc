// Damaged nodes give -30 and never make a call crash, hang or read outside
// a node: impossible counts, entries running past the node or not fitting
// their key, a sibling chain that loops, a child on the wrong level.
#include <functional>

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

}  // namespace
}  // namespace tvx::test
