// write_policy_test.cc - when nodes written through the cache and the
// header reach the disk under each write policy.
#include <gtest/gtest.h>

#include "indexfile/file_fixture.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

struct PolicyCase {
  int policy;
  bool leaf_at_once;
  bool branch_at_once;
  bool header_at_once;  // at node allocation and freeing
};

class WritePolicyTest : public FileTest, public ::testing::WithParamInterface<PolicyCase> {
 protected:
  void SetUp() override { ASSERT_EQ(TARVEX_Shutdown(), 0); }
  // An exclusive file with five nodes, under `policy`.
  void open(Block& cb, const std::string& leaf, int policy) {
    ASSERT_EQ(ccreate(cb, path(leaf).c_str()), 0);
    add_nodes(cb, 5);
    ASSERT_EQ(csetfile(cb, policy), 0);
  }
  // Reads node n through the cache, marks byte 100 and writes it back.
  static void change(ControlBlock* cb, uint32_t n, uint8_t mark, int16_t level = 0) {
    NodeImage img;
    ASSERT_EQ(cache_read_node(cb, &img, n), 0);
    img.header()->level = level;
    img.node[100] = mark;
    ASSERT_EQ(cache_write_node(cb, &img, n), 0);
  }
};

TEST_P(WritePolicyTest, NodesAndHeaderReachTheDiskAsThePolicySays) {
  const PolicyCase& c = GetParam();
  Block cb;
  open(cb, "p.idx", c.policy);
  change(cb, 1, 0xA1);
  EXPECT_EQ(node_on_disk(cb, 1)[100], c.leaf_at_once ? 0xA1 : 0);
  change(cb, 2, 0xB2, 1);
  EXPECT_EQ(node_on_disk(cb, 2)[100], c.branch_at_once ? 0xB2 : 0);
  bool dirty = false;
  EXPECT_TRUE(cache_holds(cb, 1, &dirty));
  EXPECT_EQ(dirty, !c.leaf_at_once);

  EXPECT_EQ(allocate_node(cb), 5);
  EXPECT_EQ(+header_on_disk(cb).nodenext, c.header_at_once ? 6u : 5u);
  EXPECT_EQ(+cb->hdrdirty, c.header_at_once ? 0u : 1u);
  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &img, 4), 0);
  ASSERT_EQ(free_node(cb, &img, 4), 0);
  EXPECT_EQ(+header_on_disk(cb).freehead, c.header_at_once ? 4 : -1);

  // A flush puts everything on the disk; the nodes stay cached.
  EXPECT_EQ(cflush(cb), 0);
  EXPECT_EQ(node_on_disk(cb, 1)[100], 0xA1);
  EXPECT_EQ(node_on_disk(cb, 2)[100], 0xB2);
  EXPECT_EQ(+header_on_disk(cb).nodenext, 6u);
  EXPECT_EQ(+header_on_disk(cb).freehead, 4);
  EXPECT_EQ(+cb->hdrdirty, 0u);
  EXPECT_TRUE(cache_holds(cb, 1, &dirty));
  EXPECT_FALSE(dirty);
}

INSTANTIATE_TEST_SUITE_P(Policies, WritePolicyTest,
                         ::testing::Values(PolicyCase{0, false, false, false}, PolicyCase{1, false, false, true},
                                           PolicyCase{2, true, false, true}, PolicyCase{3, true, true, true},
                                           PolicyCase{4, false, false, false}),
                         [](const auto& info) { return "Policy" + std::to_string(info.param.policy); });

using LazyPolicyTest = WritePolicyTest;

// Under policy 0 a written node stays in the cache until it is evicted,
// flushed or closed; ending a write bracket of an exclusive file writes
// nothing.
TEST_F(LazyPolicyTest, NodeReachesTheDiskOnlyOnEvictionFlushOrClose) {
  ASSERT_EQ(cibufnum(2), 0);
  const std::string name = path("lazy.idx");
  {
    Block cb;
    open(cb, "lazy.idx", TVX_POLICY_LAZY);
    {
      FaultEnv counting;
      ScopedEnv use(&counting);
      ASSERT_EQ(strtwrit(cb), 0);
      change(cb, 1, 0x51);
      EXPECT_EQ(endwrit(cb), 0);
      EXPECT_EQ(counting.calls(EnvOp::kWrite), 0);
      EXPECT_EQ(counting.calls(EnvOp::kFlush), 0);
    }
    EXPECT_EQ(node_on_disk(cb, 1)[100], 0);
    NodeImage img;
    ASSERT_EQ(cache_read_node(cb, &img, 2), 0);
    EXPECT_EQ(node_on_disk(cb, 1)[100], 0);
    ASSERT_EQ(cache_read_node(cb, &img, 3), 0);  // evicts node 1
    EXPECT_EQ(node_on_disk(cb, 1)[100], 0x51);

    change(cb, 2, 0x52);
    cb->reccount = 77;
    cb->hdrdirty = 1;
    EXPECT_EQ(node_on_disk(cb, 2)[100], 0);
    EXPECT_EQ(+header_on_disk(cb).reccount, 0u);
    ASSERT_EQ(mclose(cb), 0);
  }
  const std::vector<uint8_t> f = read_file(name);
  EXPECT_EQ(f[kFirstNodeOffset + kNodeSize * 2 + 100], 0x52);
  EXPECT_EQ(u32_at(f, offsetof(FileHeader, reccount), 1), 77u);
}

// A shared file's write bracket ends with the header and every changed
// node on the disk, whatever the policy keeps in the cache meanwhile.
TEST_F(LazyPolicyTest, SharedWriteBracketWritesEverythingBack) {
  Block cb;
  ASSERT_EQ(bcreate(cb, path("shared.idx").c_str(), 'S', TVX_ORDER_REVERSED, nullptr), 0);
  ASSERT_EQ(strtwrit(cb), 0);
  add_nodes(cb, 4);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
  change(cb, 3, 0x53);
  cb->nextrec = 12;
  EXPECT_EQ(node_on_disk(cb, 3)[100], 0);
  EXPECT_EQ(endwrit(cb), 0);
  EXPECT_EQ(node_on_disk(cb, 3)[100], 0x53);
  const FileHeader h = header_on_disk(cb);
  EXPECT_EQ(+h.nextrec, 12u);
  EXPECT_EQ(+h.updcount, +cb->updcount);
  EXPECT_EQ(+cb->hdrdirty, 0u);
}

}  // namespace
}  // namespace tvx::test
