// marker_test.cc - the write-in-progress marker of write policy 4: set on
// disk by the first write of a write bracket, cleared at its end, and a
// marker left behind refuses checked opens and later writers until
// clrwrit clears it.
#include <gtest/gtest.h>

#include <string>

#include "format/lock_bytes.h"
#include "indexfile/file_growth.h"
#include "indexfile/file_fixture.h"
#include "multiuser/access.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

struct MarkerCase {
  char mode;
  int order;
};

std::string case_name(const MarkerCase& c) {
  return std::string(c.mode == 'E' ? "Exclusive" : "Shared") + (c.order == TVX_ORDER_HOST ? "Host" : "Reversed");
}

class MarkerTest : public FileTest, public ::testing::WithParamInterface<MarkerCase> {
 protected:
  // A closed file with five nodes.
  std::string make() {
    const std::string name = path("m.idx");
    Block cb;
    EXPECT_EQ(bcreate(cb, name.c_str(), GetParam().mode, GetParam().order, nullptr), 0);
    EXPECT_EQ(strtwrit(cb), 0);
    add_nodes(cb, 5);
    EXPECT_EQ(endwrit(cb), 0);
    return name;
  }
  static uint16_t marker_on_disk(ControlBlock* cb) {
    return load16(read_through(cb, kMarkerOffset, 2).data(), file_order(cb));
  }
  static void write_node(ControlBlock* cb, uint32_t n, int expected = 0) {
    NodeImage img;
    labelled_node(&img, n);
    img.node[100] = 0x99;
    EXPECT_EQ(write_node_direct(cb, &img, n), expected);
  }
  bool shared() const { return GetParam().mode != 'E'; }
};

TEST_P(MarkerTest, FirstWriteOfABracketSetsTheMarkerAndItsEndClearsIt) {
  const std::string name = make();
  Block cb;
  ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);

  // Nothing written yet: no marker and, for a shared file, no write range.
  ASSERT_EQ(strtwrit(cb), 0);
  EXPECT_EQ(marker_on_disk(cb), 0);
  EXPECT_EQ(+cb->wlocked, 0u);
  EXPECT_EQ(+cb->marked, 0u);
  EXPECT_EQ(+cb->lockstate, kLockNone);
  {
    FaultEnv counting;
    ScopedEnv use(&counting);
    write_node(cb, 1);
    EXPECT_EQ(counting.calls(EnvOp::kWrite), 2);  // the marker, then the node
    EXPECT_GE(counting.calls(EnvOp::kFlush), 1);  // the marker is on the disk first
    write_node(cb, 2);
    EXPECT_EQ(counting.calls(EnvOp::kWrite), 3);  // no second marker
  }
  EXPECT_EQ(marker_on_disk(cb), kMarkerSet);
  const std::vector<uint8_t> raw = read_through(cb, kMarkerOffset, 2);
  EXPECT_EQ(raw[0], GetParam().order == TVX_ORDER_HOST ? 0xBD : 0x33);
  EXPECT_EQ(+cb->marked, 1u);
  EXPECT_EQ(+cb->wlocked, 1u);
  EXPECT_EQ(+cb->lockstate, shared() ? kLockWrite : kLockNone);

  EXPECT_EQ(endwrit(cb), 0);
  EXPECT_EQ(marker_on_disk(cb), 0);
  EXPECT_EQ(+cb->marked, 0u);
  EXPECT_EQ(+cb->wlocked, 0u);
  EXPECT_EQ(+cb->lockstate, kLockNone);
  EXPECT_EQ(+cb->gate, kGateFree);

  // A bracket that writes nothing of its own ends clean as well.
  ASSERT_EQ(strtwrit(cb), 0);
  EXPECT_EQ(marker_on_disk(cb), 0);
  EXPECT_EQ(+cb->lockstate, kLockNone);
  EXPECT_EQ(endwrit(cb), 0);
  EXPECT_EQ(marker_on_disk(cb), 0);
  ASSERT_EQ(mclose(cb), 0);
  EXPECT_EQ(u16_at(read_file(name), kMarkerOffset, file_order(cb)), 0);
}

// The write-back's flush at the bracket's end carries the file's new size
// too: a bracket that grew the file flushes no more often than one that
// did not, and its growth is on the disk when endwrit returns.
TEST_P(MarkerTest, ABracketThatGrewTheFileFlushesNoMoreOftenThanOneThatDidNot) {
  const std::string name = make();
  Block cb;
  ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
  auto flushes_of_a_bracket = [&](bool grow) {
    FaultEnv counting;
    ScopedEnv use(&counting);
    counting.record_unflushed(true);
    EXPECT_EQ(strtwrit(cb), 0);
    write_node(cb, 1);
    if (grow) {
      EXPECT_EQ(reserve_nodes(cb), 0);
    }
    EXPECT_EQ(+cb->extended, grow ? 1u : 0u);
    EXPECT_EQ(endwrit(cb), 0);
    EXPECT_EQ(+cb->extended, 0u);
    EXPECT_EQ(counting.unflushed_writes(), 0u);  // nothing left for a power loss to take
    return counting.calls(EnvOp::kFlush);
  };
  const int plain = flushes_of_a_bracket(false);
  const uint32_t size_before = cb->nodesize;
  EXPECT_EQ(flushes_of_a_bracket(true), plain);
  EXPECT_GT(+cb->nodesize, size_before);
  ASSERT_EQ(mclose(cb), 0);
  EXPECT_EQ(read_file(name).size(), kFirstNodeOffset + size_t{cb->nodesize} * kNodeSize);
}

// A short write of the marker moves one of its bytes: the first of the
// set marker (its setting cut short) over a clean 0, or the first 0 (its
// clearing cut short) over the set marker.  Either is a write left
// unfinished and refuses the file as the whole marker does.
TEST_P(MarkerTest, MarkerTornByAShortWriteReadsAsSet) {
  const std::string name = make();
  const std::vector<uint8_t> clean = read_file(name);
  for (int kept : {0, 1}) {
    SCOPED_TRACE(kept);
    std::vector<uint8_t> bytes = clean;
    store16(&bytes[kMarkerOffset], kMarkerSet, GetParam().order == TVX_ORDER_HOST ? 1 : 0);
    bytes[kMarkerOffset + 1 - kept] = 0;
    write_file(name, bytes);
    Block cb;
    EXPECT_EQ(bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE, nullptr), TVX_E_MARKER);
    ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
    EXPECT_EQ(clrwrit(cb), 0);
    ASSERT_EQ(mclose(cb), 0);
    ASSERT_EQ(bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE, nullptr), 0);
    ASSERT_EQ(mclose(cb), 0);
  }
}

TEST_P(MarkerTest, MarkerLeftOnDiskRefusesCheckedOpensAndMarkerWriters) {
  const std::string name = make();
  std::vector<uint8_t> bytes = read_file(name);
  store16(&bytes[kMarkerOffset], kMarkerSet, GetParam().order == TVX_ORDER_HOST ? 1 : 0);
  write_file(name, bytes);

  Block cb;
  EXPECT_EQ(bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE, nullptr), TVX_E_MARKER);
  EXPECT_EQ(block_state(cb), kStateClosed);
  if (!shared()) {
    EXPECT_EQ(copen(cb, name.c_str()), TVX_E_MARKER);
  }
  EXPECT_EQ(read_file(name), bytes);

  // The plain open does not look; writers below policy 4 do not either.
  ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(strtwrit(cb), 0);
  EXPECT_EQ(endwrit(cb), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
  const uint32_t counter = cb->updcount;
  EXPECT_EQ(strtwrit(cb), TVX_E_MARKER);
  EXPECT_EQ(g_last_status, TVX_E_MARKER);
  EXPECT_EQ(+cb->updcount, counter + 1);  // raised all the same
  EXPECT_EQ(+cb->writedepth, 0);
  EXPECT_EQ(+cb->gate, kGateFree);
  EXPECT_EQ(+cb->lockstate, kLockNone);
  EXPECT_EQ(strtwrit(cb), TVX_E_MARKER);  // it stays until cleared

  EXPECT_EQ(clrwrit(cb), 0);
  EXPECT_EQ(g_last_status, 0);
  EXPECT_EQ(marker_on_disk(cb), 0);
  ASSERT_EQ(strtwrit(cb), 0);
  EXPECT_EQ(endwrit(cb), 0);
  ASSERT_EQ(mclose(cb), 0);
  ASSERT_EQ(bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE, nullptr), 0);
}

// A write bracket whose marker cannot be written writes nothing behind
// it: the block writes nothing more until it is closed (the node that
// asked for the marker and every later write are refused), its end
// reports the failure and never keeps the write range or the gate, and
// the close gives the failure too and leaves the file as it was.
TEST_P(MarkerTest, FailedMarkerWriteStopsTheWriteAndLeavesNoWriteRange) {
  const std::string name = make();
  const std::vector<uint8_t> before = read_file(name);
  Block cb, other;
  ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
  if (shared()) {
    ASSERT_EQ(_bopen(other, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  }
  ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);

  ASSERT_EQ(strtwrit(cb), 0);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 1);
    write_node(cb, 1, TVX_E_WRITE);
    EXPECT_EQ(fault.calls(EnvOp::kWrite), 1);  // the node was not written
    EXPECT_EQ(+cb->marked, 0u);
    write_node(cb, 2, TVX_E_WRITE);  // nor anything after it
    EXPECT_EQ(fault.calls(EnvOp::kWrite), 1);
    EXPECT_EQ(endwrit(cb), TVX_E_WRITE);
  }
  EXPECT_EQ(+cb->writedepth, 0);
  EXPECT_EQ(+cb->lockstate, kLockNone);
  EXPECT_EQ(+cb->gate, kGateFree);
  if (shared()) {
    ASSERT_TRUE(fa_lock(other, kWriteRange, kWriteRangeLen));
    EXPECT_TRUE(fa_unlock(other, kWriteRange, kWriteRangeLen));
    ASSERT_TRUE(fa_lock(other, kGateByte, 1));
    EXPECT_TRUE(fa_unlock(other, kGateByte, 1));
  }
  EXPECT_EQ(strtwrit(cb), TVX_E_WRITE);  // later changes are refused
  EXPECT_EQ(mclose(cb), TVX_E_HEADER);
  EXPECT_NE(cb->openstate, 'O');
  EXPECT_EQ(read_file(name), before);
  if (shared()) {
    EXPECT_EQ(mclose(other), 0);
  }
  ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
  ASSERT_EQ(strtwrit(cb), 0);
  write_node(cb, 2);
  EXPECT_EQ(endwrit(cb), 0);
  EXPECT_EQ(marker_on_disk(cb), 0);
  EXPECT_EQ(node_on_disk(cb, 2)[100], 0x99);
}

// The marker reaches the disk before the writes it covers, so a crash in
// the middle of a write bracket leaves it set.
TEST_P(MarkerTest, CrashInTheMiddleOfAWriteLeavesTheMarkerSet) {
  const std::string name = make();
  const std::vector<uint8_t> before = read_file(name);
  {
    FaultEnv crashing;
    ScopedEnv use(&crashing);
    Block cb;
    ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
    ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
    crashing.record_unflushed(true);
    ASSERT_EQ(strtwrit(cb), 0);
    write_node(cb, 1);
    write_node(cb, 2);
    ASSERT_TRUE(crashing.crash());
    // The process is gone as far as the file is concerned.
    cache_drop_file(cb);
    set_block_tag(cb, kStateClosed);
  }
  std::vector<uint8_t> after = read_file(name);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(u16_at(after, kMarkerOffset, GetParam().order == TVX_ORDER_HOST ? 1 : 0), kMarkerSet);
  after[kMarkerOffset] = after[kMarkerOffset + 1] = 0;
  EXPECT_EQ(after, before);  // everything else was undone

  Block cb;
  EXPECT_EQ(bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE, nullptr), TVX_E_MARKER);
  ASSERT_EQ(_bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(clrwrit(cb), 0);
  ASSERT_EQ(mclose(cb), 0);
  EXPECT_EQ(bopen(cb, name.c_str(), GetParam().mode, TVX_ACCESS_READWRITE, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(ModesAndOrders, MarkerTest,
                         ::testing::Values(MarkerCase{'E', TVX_ORDER_HOST}, MarkerCase{'E', TVX_ORDER_REVERSED},
                                           MarkerCase{'S', TVX_ORDER_HOST}, MarkerCase{'S', TVX_ORDER_REVERSED}),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace tvx::test
