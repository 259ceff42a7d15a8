// file_layout_test.cc - the bytes of index files as create, open and close
// leave them: the header, the lock and marker area, the empty root leaf;
// loading and building the header copy; node allocation and reserve.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "indexfile/file_fixture.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

struct OrderCase {
  int argument;        // bcreate's byte-order argument
  uint8_t word[4];     // the byte-order word it gives
  uint32_t flag;       // the conversion flag of the file
};

class FreshFileTest : public FileTest, public ::testing::WithParamInterface<OrderCase> {};

// A fresh file, closed: every header field at its initial value, nothing
// written in the lock and marker area, node 0 an empty root leaf, nodes 1
// and 2 zero-filled reserve, all multi-byte values in the file's order.
TEST_P(FreshFileTest, CreateAndCloseWriteExactlyTheInitialFile) {
  const OrderCase& oc = GetParam();
  const std::string name = path("fresh.idx");
  {
    Block cb;
    ASSERT_EQ(bcreate(cb, name.c_str(), 'E', oc.argument, nullptr), 0);
    EXPECT_EQ(+cb->status, 0);
    EXPECT_EQ(block_state(cb), kStateOpen);
    // Create writes counter 1, its own close raises it to 2, and the
    // reopen's write bracket holds 3 in the copy until the file is closed.
    EXPECT_EQ(counter_on_disk(cb), 2u);
    EXPECT_EQ(+cb->updcount, 3u);
    ASSERT_EQ(mclose(cb), 0);
    EXPECT_EQ(+cb->updcount, 4u);
  }
  const std::vector<uint8_t> f = read_file(name);
  ASSERT_EQ(f.size(), kFreshFileSize);
  const uint32_t flag = oc.flag;

  // The byte-order word is raw; the magic word 'V' shows the order.
  EXPECT_EQ(0, std::memcmp(&f[8], oc.word, 4));
  const uint8_t v_host[4] = {0x56, 0, 0, 0}, v_rev[4] = {0, 0, 0, 0x56};
  EXPECT_EQ(0, std::memcmp(&f[4], flag == 1 ? v_host : v_rev, 4));

  FileHeader h;
  std::memcpy(&h, f.data(), kHeaderSize);
  convert_header(&h, flag);
  for (const MagicWord& m : kMagicWords) EXPECT_EQ(+(h.*m.field), +m.value);
  EXPECT_EQ(+h.updcount, 4u);
  EXPECT_EQ(+h.root0, 0u);
  EXPECT_EQ(+h.height0, 1u);
  EXPECT_EQ(+h.nodenext, 1u);
  EXPECT_EQ(+h.nextrec, 1u);
  EXPECT_EQ(+h.nodesize, 3u);
  EXPECT_EQ(+h.freehead, -1);
  EXPECT_EQ(+h.freeids, 0u);
  EXPECT_EQ(+h.reccount, 0u);
  EXPECT_EQ(+h.custlen, 0);
  EXPECT_EQ(+h.loghead, -1);
  EXPECT_EQ(+h.logkept, -1);
  EXPECT_TRUE(all_zero(f, offsetof(FileHeader, reserved76), offsetof(FileHeader, keytypes)));  // reserved + custom
  for (int k = 0; k < 52; k++) EXPECT_EQ(+h.keytypes[k], k == 50 ? TVX_KEY_COUNTED : 0) << "index " << k;
  EXPECT_EQ(f[offsetof(FileHeader, keytypes) + 50], TVX_KEY_COUNTED);  // the lock index: byte 242
  EXPECT_TRUE(all_zero(f, offsetof(FileHeader, reserved244), offsetof(FileHeader, loghead)));  // trees

  // Lock bytes and the area around the marker: never written.
  EXPECT_TRUE(all_zero(f, kHeaderSize, kMarkerOffset));
  EXPECT_EQ(u16_at(f, kMarkerOffset, flag), 0);
  EXPECT_TRUE(all_zero(f, kMarkerOffset + 2, kFirstNodeOffset));

  // Node 0: the empty root leaf of tree 0, header in file order.
  const size_t n0 = kFirstNodeOffset;
  EXPECT_EQ(u32_at(f, n0 + offsetof(NodeHeader, child0), flag), 0u);
  EXPECT_EQ(u32_at(f, n0 + offsetof(NodeHeader, rightsib), flag), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(f, n0 + offsetof(NodeHeader, leftsib), flag), 0xFFFFFFFFu);
  EXPECT_EQ(u16_at(f, n0 + offsetof(NodeHeader, level), flag), 0);
  EXPECT_EQ(u16_at(f, n0 + offsetof(NodeHeader, count), flag), 0);
  const uint8_t free_host[2] = {0xEE, 0x07}, free_rev[2] = {0x07, 0xEE};
  EXPECT_EQ(0, std::memcmp(&f[n0 + offsetof(NodeHeader, free)], flag == 1 ? free_host : free_rev, 2));
  EXPECT_TRUE(all_zero(f, n0 + kNodeHeaderSize, n0 + kNodeSize));
  // Nodes 1 and 2: the reserve, zero-filled.
  EXPECT_TRUE(all_zero(f, n0 + kNodeSize, f.size()));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FreshFileTest,
                         ::testing::Values(OrderCase{TVX_ORDER_HOST, {1, 0, 0, 0}, 1},
                                           OrderCase{TVX_ORDER_REVERSED, {0, 0, 0, 1}, 0},
                                           OrderCase{TVX_ORDER_HOSTWORD, {1, 0, 0, 0}, 1}),
                         [](const auto& info) { return "Order" + std::to_string(info.param.argument); });

class HeaderTest : public FileTest {
 protected:
  // A fresh closed file of the given byte order; returns its name.
  std::string make(int order = TVX_ORDER_HOST) {
    const std::string name = path("h" + std::to_string(order) + ".idx");
    Block cb;
    EXPECT_EQ(bcreate(cb, name.c_str(), 'E', order, nullptr), 0);
    return name;
  }
};

// Every exclusive open and close cycle raises the counter twice: once for
// the write bracket of the open's checks and once for the close.  The
// counter on disk is the copy's value at the close.
TEST_F(HeaderTest, UpdateCounterRisesByOneForEveryOutermostWriteBracket) {
  const std::string name = make();
  uint32_t before = u32_at(read_file(name), 0, 1);
  ASSERT_EQ(before, 4u);
  for (int round = 1; round <= 2; round++) {
    Block cb;
    ASSERT_EQ(copen(cb, name.c_str()), 0);
    EXPECT_EQ(+cb->updcount, before + 1);
    ASSERT_EQ(strtwrit(cb), 0);
    ASSERT_EQ(strtwrit(cb), 0);  // nested: not counted
    EXPECT_EQ(endwrit(cb), 0);
    EXPECT_EQ(endwrit(cb), 0);
    EXPECT_EQ(+cb->updcount, before + 2);
    ASSERT_EQ(mclose(cb), 0);
    EXPECT_EQ(u32_at(read_file(name), 0, 1), before + 3);
    before += 3;
  }
}

struct CustomCase {
  int32_t stored;
  int32_t loaded;
};

class CustomLengthTest : public HeaderTest, public ::testing::WithParamInterface<CustomCase> {};

// A custom length outside 1..100 loads as 0 and brings no custom bytes
// along; the header written back then has length 0 and a zero area.
TEST_P(CustomLengthTest, OutOfRangeLengthLoadsAsZero) {
  const CustomCase& c = GetParam();
  const std::string name = make();
  std::vector<uint8_t> f = read_file(name);
  store32(&f[offsetof(FileHeader, custlen)], static_cast<uint32_t>(c.stored), 1);
  for (size_t i = 0; i < kCustomMax; i++) f[offsetof(FileHeader, custdata) + i] = static_cast<uint8_t>(i + 1);
  write_file(name, f);

  Block cb;
  std::memset(cb->custdata, 0xAA, sizeof cb->custdata);
  ASSERT_EQ(_bopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(+cb->custlen, +c.loaded);
  for (int i = 0; i < 100; i++)
    EXPECT_EQ(+cb->custdata[i], i < c.loaded ? i + 1 : 0xAA) << "custom byte " << i;
  ASSERT_EQ(mclose(cb), 0);

  f = read_file(name);
  EXPECT_EQ(static_cast<int32_t>(u32_at(f, offsetof(FileHeader, custlen), 1)), +c.loaded);
  for (int i = 0; i < 100; i++)
    EXPECT_EQ(f[offsetof(FileHeader, custdata) + i], i < c.loaded ? i + 1 : 0) << "custom byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, CustomLengthTest,
                         ::testing::Values(CustomCase{150, 0}, CustomCase{101, 0}, CustomCase{-1, 0},
                                           CustomCase{0, 0}, CustomCase{1, 1}, CustomCase{100, 100}));

// The per-index tree numbers, tree heights and tree roots lie at the same
// relative places in the file and in the block: index k's tree is entry
// k - 1 of both tables (file byte 247 + k, block byte 448 + k), tree t's
// height and root entry t - 1.
TEST_F(HeaderTest, TreeTablesMapIndexForIndexBetweenFileAndBlock) {
  const std::string name = make(TVX_ORDER_REVERSED);
  {
    Block cb;
    ASSERT_EQ(copen(cb, name.c_str()), 0);
    add_nodes(cb, 6);
    cb->treeof[0] = 3;   // index 1 -> tree 3
    cb->treeof[44] = 7;  // index 45 -> tree 7
    cb->heights[2] = 2;  // tree 3
    cb->roots[2] = 5;
    cb->heights[6] = 1;  // tree 7
    cb->roots[6] = 4;
    cb->hdrdirty = 1;
    ASSERT_EQ(mclose(cb), 0);
  }
  const std::vector<uint8_t> f = read_file(name);
  const size_t trees = offsetof(FileHeader, treeof), heights = offsetof(FileHeader, heights),
               roots = offsetof(FileHeader, roots);
  EXPECT_EQ(f[trees + 1 - 1], 3);  // index 1
  EXPECT_EQ(f[trees + 45 - 1], 7);  // index 45
  EXPECT_EQ(f[trees + 2 - 1], 0);
  EXPECT_EQ(f[heights + 3 - 1], 2);  // tree 3
  EXPECT_EQ(f[heights + 7 - 1], 1);
  EXPECT_EQ(u32_at(f, roots + 4 * (3 - 1), 0), 5u);
  EXPECT_EQ(u32_at(f, roots + 4 * (7 - 1), 0), 4u);

  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(cb.get());
  EXPECT_EQ(raw[offsetof(ControlBlock, treeof) + 1 - 1], 3);
  EXPECT_EQ(raw[offsetof(ControlBlock, treeof) + 45 - 1], 7);
  EXPECT_EQ(raw[offsetof(ControlBlock, heights) + 3 - 1], 2);
  EXPECT_EQ(load32(raw + offsetof(ControlBlock, roots) + 4 * (3 - 1), 1), 5u);
}

// Building the header from the copy fills in the magic words, zeroes the
// reserved areas, writes the update counter and leaves the copy as it was.
TEST_F(HeaderTest, BuildHeaderFillsMagicWordsAndZeroesReservedBytes) {
  const std::string name = make();
  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  cb->custlen = 3;
  std::memcpy(cb->custdata, "abcdefgh", 8);  // bytes behind the length are not written
  FileHeader h;
  std::memset(&h, 0x5A, sizeof h);
  build_header(cb, &h);
  for (const MagicWord& m : kMagicWords) EXPECT_EQ(+(h.*m.field), +m.value);
  EXPECT_EQ(+h.updcount, +cb->updcount);
  EXPECT_EQ(+h.custlen, 3);
  EXPECT_EQ(0, std::memcmp(h.custdata, "abc", 3));
  for (size_t i = 3; i < kCustomMax; i++) EXPECT_EQ(+h.custdata[i], 0);
  for (uint8_t b : h.reserved76) EXPECT_EQ(b, 0);
  for (uint8_t b : h.reserved244) EXPECT_EQ(b, 0);
}

// Writing the header stores 1 in place of a zero counter, so a zero read
// from the file always means that the read failed.
TEST_F(HeaderTest, HeaderWriteNeverStoresCounterZero) {
  const std::string name = make(TVX_ORDER_REVERSED);
  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  cb->updcount = 0;
  ASSERT_EQ(write_header(cb), 0);
  EXPECT_EQ(+cb->updcount, 1u);
  EXPECT_EQ(+cb->hdrdirty, 0u);
  EXPECT_EQ(read_update_counter(cb), 1u);
  const std::vector<uint8_t> raw = read_through(cb, offsetof(FileHeader, updcount), 4);
  const uint8_t one_rev[4] = {0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(raw.data(), one_rev, 4));
}

TEST_F(HeaderTest, NegativeNodeNumbersAreRefused) {
  const std::string name = make();
  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  uint8_t buf[kNodeSize] = {};
  EXPECT_EQ(read_node_raw(cb, 0x80000000u, buf), TVX_E_NEGNODE);
  EXPECT_EQ(write_node_raw(cb, 0xFFFFFFFFu, buf), TVX_E_NEGNODE);
  NodeImage img;
  make_empty_node(&img, 0, 0);
  img.header()->count = -1;
  EXPECT_EQ(write_node_direct(cb, &img, 1), TVX_E_NODE);
  EXPECT_TRUE(all_zero(node_on_disk(cb, 1), 0, kNodeSize));
}

// Allocation hands out never-used nodes in turn; a freed node heads the
// free-node list, carries the list marks and is handed out again first.
TEST_F(HeaderTest, FreedNodeIsHandedOutAgain) {
  const std::string name = make();
  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  add_nodes(cb, 8);
  cb->nodenext = 5;
  EXPECT_EQ(allocate_node(cb), 5);
  EXPECT_EQ(+cb->nodenext, 6u);

  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &img, 7), 0);
  ASSERT_EQ(free_node(cb, &img, 7), 0);
  ASSERT_EQ(cache_write_node(cb, &img, 7), 0);
  EXPECT_EQ(+cb->freehead, 7);
  const std::vector<uint8_t> n7 = node_on_disk(cb, 7);  // policy 3: written at once
  EXPECT_EQ(u32_at(n7, offsetof(NodeHeader, child0), 1), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(n7, offsetof(NodeHeader, rightsib), 1), 0xFFFFFFFFu);  // end of the list
  EXPECT_EQ(u32_at(n7, offsetof(NodeHeader, leftsib), 1), 0xFFFFFFFFu);
  EXPECT_EQ(u16_at(n7, offsetof(NodeHeader, level), 1), 0xFFFF);
  EXPECT_EQ(+header_on_disk(cb).freehead, 7);  // policy 3: header written at once

  EXPECT_EQ(allocate_node(cb), 7);
  EXPECT_EQ(+cb->freehead, -1);
  EXPECT_EQ(+cb->nodenext, 6u);
  EXPECT_EQ(allocate_node(cb), 6);
}

// Reserve: a file whose unused nodes already cover a split on every level
// and a new root is left alone; otherwise zero-filled nodes are appended.
TEST_F(HeaderTest, ReserveAppendsOnlyTheNodesThatAreMissing) {
  const std::string name = make(TVX_ORDER_REVERSED);
  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  {
    FaultEnv counting;
    ScopedEnv use(&counting);
    cb->extended = 0;
    EXPECT_EQ(reserve_nodes(cb), 0);  // height 1: needs 2, has 2
    EXPECT_EQ(counting.calls(EnvOp::kWrite), 0);
    EXPECT_EQ(+cb->extended, 0u);
    EXPECT_EQ(+cb->nodesize, 3u);

    cb->height0 = 3;  // needs 4: two more nodes
    EXPECT_EQ(reserve_nodes(cb), 0);
    EXPECT_EQ(+cb->nodesize, 5u);
    // Exclusive, policy 3: flushed and the header written at once.
    EXPECT_EQ(+cb->extended, 0u);
    EXPECT_EQ(+header_on_disk(cb).nodesize, 5u);
    EXPECT_EQ(counting.calls(EnvOp::kWrite), 3);  // two nodes and the header
  }
  cb->height0 = 1;
  cb->hdrdirty = 1;
  ASSERT_EQ(mclose(cb), 0);
  EXPECT_EQ(read_file(name).size(), kFirstNodeOffset + 5 * kNodeSize);
}

// Under write policy 0 an extension is only noted: the flush and the header
// wait for the end of the bracket, flush or close.
TEST_F(HeaderTest, ReserveUnderPolicyZeroDefersFlushAndHeader) {
  const std::string name = make();
  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
  cb->height0 = 2;
  EXPECT_EQ(reserve_nodes(cb), 0);
  EXPECT_EQ(+cb->nodesize, 4u);
  EXPECT_EQ(+cb->extended, 1u);
  EXPECT_EQ(+header_on_disk(cb).nodesize, 3u);
  cb->height0 = 1;
  EXPECT_EQ(cflush(cb), 0);
  EXPECT_EQ(+cb->extended, 0u);
  EXPECT_EQ(+header_on_disk(cb).nodesize, 4u);
}

// A failed extension keeps the nodes written so far and returns the error.
TEST_F(HeaderTest, FailedExtensionKeepsTheNodesWrittenSoFar) {
  const std::string name = make();
  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  cb->height0 = 4;  // needs 5: three more nodes
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 2);
    EXPECT_EQ(reserve_nodes(cb), TVX_E_WRITE);
  }
  EXPECT_EQ(+cb->nodesize, 4u);
  EXPECT_EQ(+cb->extended, 1u);
  EXPECT_EQ(static_cast<int32_t>(cb->oserr), TVX_E_WRITE);
  cb->height0 = 1;
}

}  // namespace
}  // namespace tvx::test
