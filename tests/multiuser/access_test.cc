// access_test.cc - read and write brackets, lock bytes, change detection
// and opener slots, with several openers of one file in this process
// (byte-range locks belong to the handle, so two blocks on one file
// contend like two processes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "btree/position.h"
#include "format/lock_bytes.h"
#include "indexfile/file_fixture.h"
#include "multiuser/access.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

class AccessTest : public FileTest {
 protected:
  // Creates a file with `nodes` nodes and opens it shared in `a`.
  std::string shared_file(Block& a, uint32_t nodes = 4, int order = TVX_ORDER_HOST) {
    const std::string name = path("shared.idx");
    EXPECT_EQ(bcreate(a, name.c_str(), 'S', order, nullptr), 0);
    EXPECT_EQ(strtwrit(a), 0);
    add_nodes(a, nodes);
    EXPECT_EQ(endwrit(a), 0);
    // The open's look into the lock index cached the root: the tests count
    // from an empty cache.
    cache_drop_file(a);
    return name;
  }
  // True when `other` could take the byte range now (it is then given back).
  static bool free_for(ControlBlock* other, uint32_t off, uint32_t len) {
    if (!fa_lock(other, off, len)) return false;
    EXPECT_TRUE(fa_unlock(other, off, len));
    return true;
  }
  static bool gate_free(ControlBlock* other) { return free_for(other, kGateByte, 1); }
  static bool write_range_free(ControlBlock* other) { return free_for(other, kWriteRange, kWriteRangeLen); }
  // A position record as the tree code hangs it from the block.
  static PositionRecord* add_position(ControlBlock* cb, int ndx) {
    auto* p = static_cast<PositionRecord*>(std::calloc(1, sizeof(PositionRecord)));
    cb->cursors[ndx] = p;
    return p;
  }
  static void change_node(ControlBlock* cb, uint32_t n, uint8_t mark) {
    NodeImage img;
    ASSERT_EQ(cache_read_node(cb, &img, n), 0);
    img.node[100] = mark;
    ASSERT_EQ(cache_write_node(cb, &img, n), 0);
  }
  static uint8_t mark_of(ControlBlock* cb, uint32_t n) {
    NodeImage img;
    EXPECT_EQ(cache_read_node(cb, &img, n), 0);
    return img.node[100];
  }
};

// Only the outermost bracket touches the locks.
TEST_F(AccessTest, NestedBracketsLockOnlyAtTheOutermostLevel) {
  Block a, b;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  FaultEnv counting;
  ScopedEnv use(&counting);
  auto lock_calls = [&] {
    return counting.calls(EnvOp::kLock) + counting.calls(EnvOp::kLockWait) + counting.calls(EnvOp::kUnlock);
  };

  ASSERT_EQ(strtread(a), 0);
  EXPECT_EQ(+a->lockstate, kLockRead);
  EXPECT_EQ(+a->gate, kGateFree);
  EXPECT_EQ(+a->readdepth, 1);
  int calls = lock_calls();
  ASSERT_EQ(strtread(a), 0);
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(lock_calls(), calls);
  EXPECT_EQ(+a->lockstate, kLockRead);
  EXPECT_FALSE(write_range_free(b));  // a's read byte lies inside it
  EXPECT_TRUE(gate_free(b));
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(+a->lockstate, kLockNone);
  EXPECT_EQ(+a->readdepth, 0);
  EXPECT_TRUE(write_range_free(b));

  ASSERT_EQ(strtwrit(a), 0);
  EXPECT_EQ(+a->lockstate, kLockWrite);
  EXPECT_EQ(+a->gate, kGateHeld);
  EXPECT_EQ(+a->writedepth, 1);
  calls = lock_calls();
  ASSERT_EQ(strtwrit(a), 0);
  ASSERT_EQ(strtread(a), 0);  // a read inside a write only counts
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(endwrit(a), 0);
  EXPECT_EQ(lock_calls(), calls);
  EXPECT_EQ(+a->writedepth, 1);
  EXPECT_EQ(+a->lockstate, kLockWrite);
  EXPECT_FALSE(gate_free(b));
  EXPECT_FALSE(write_range_free(b));
  EXPECT_EQ(endwrit(a), 0);
  EXPECT_EQ(+a->writedepth, 0);
  EXPECT_EQ(+a->lockstate, kLockNone);
  EXPECT_EQ(+a->gate, kGateFree);
  EXPECT_TRUE(gate_free(b));
  EXPECT_TRUE(write_range_free(b));
}

// A write bracket opened inside a read bracket ends with the read byte held
// again; the outer read then releases it.
TEST_F(AccessTest, WriteInsideReadEndsWithTheReadByteHeld) {
  Block a, b;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(strtread(a), 0);
  ASSERT_EQ(strtwrit(a), 0);
  EXPECT_EQ(+a->lockstate, kLockWrite);
  EXPECT_EQ(endwrit(a), 0);
  EXPECT_EQ(+a->lockstate, kLockRead);
  EXPECT_EQ(+a->gate, kGateFree);
  EXPECT_TRUE(gate_free(b));
  EXPECT_FALSE(free_for(b, kReadBytes + a->userslot, 1));
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(+a->lockstate, kLockNone);
  EXPECT_TRUE(write_range_free(b));
}

// An exclusive file takes no locks: read brackets count nothing, write
// brackets count their nesting only.
TEST_F(AccessTest, ExclusiveBracketsTakeNoLocks) {
  Block a;
  ASSERT_EQ(ccreate(a, path("ex.idx").c_str()), 0);
  FaultEnv counting;
  ScopedEnv use(&counting);
  ASSERT_EQ(strtread(a), 0);
  EXPECT_EQ(+a->readdepth, 0);
  ASSERT_EQ(strtwrit(a), 0);
  EXPECT_EQ(+a->writedepth, 1);
  EXPECT_EQ(endwrit(a), 0);
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(+a->lockstate, kLockNone);
  EXPECT_EQ(+a->gate, kGateFree);
  EXPECT_EQ(counting.calls(EnvOp::kLock) + counting.calls(EnvOp::kLockWait) + counting.calls(EnvOp::kUnlock), 0);
}

// When another opener wrote between two brackets, the next bracket sees a
// new counter: this opener's cached nodes go, every position is marked
// stale and the header copy is reread.  When nobody wrote, nothing goes.
TEST_F(AccessTest, AnotherOpenersChangeIsSeenAtTheNextBracket) {
  Block a, b;
  const std::string name = shared_file(a, 4, TVX_ORDER_REVERSED);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  PositionRecord* pos = add_position(a, 3);
  PositionRecord* pos51 = add_position(a, 51);

  ASSERT_EQ(strtread(a), 0);
  EXPECT_EQ(mark_of(a, 1), 0);
  EXPECT_EQ(mark_of(a, 2), 0);
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(cache_slots_of(a), 2);

  // Nobody wrote: nothing is dropped or reread.
  {
    FaultEnv counting;
    ScopedEnv use(&counting);
    ASSERT_EQ(strtread(a), 0);
    EXPECT_EQ(endread(a), 0);
    ASSERT_EQ(strtwrit(a), 0);  // and a write bracket that writes nothing but its header
    EXPECT_EQ(cache_slots_of(a), 2);
    EXPECT_EQ(endwrit(a), 0);
    EXPECT_EQ(counting.calls(EnvOp::kRead), 2);  // the counter, once per bracket
  }
  EXPECT_EQ(cache_slots_of(a), 2);
  EXPECT_EQ(+pos->stale, 0);

  ASSERT_EQ(strtwrit(b), 0);
  change_node(b, 1, 0x61);
  b->reccount = 1234;
  ASSERT_EQ(endwrit(b), 0);

  ASSERT_EQ(strtread(a), 0);
  EXPECT_EQ(cache_slots_of(a), 0);
  EXPECT_EQ(+pos->stale, 1);
  EXPECT_EQ(+pos51->stale, 1);
  EXPECT_EQ(+a->reccount, 1234u);
  EXPECT_EQ(+a->updcount, +b->updcount);
  EXPECT_EQ(mark_of(a, 1), 0x61);
  EXPECT_EQ(endread(a), 0);
}

// Outside brackets, a node read of a shared file runs the change check
// itself; inside a bracket this opener's own raised counter is never taken
// for another opener's change.
TEST_F(AccessTest, NodeLevelChangeCheckRunsOnlyOutsideBrackets) {
  Block a, b;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(mark_of(a, 1), 0);
  ASSERT_EQ(strtwrit(b), 0);
  change_node(b, 1, 0x71);
  ASSERT_EQ(endwrit(b), 0);
  EXPECT_EQ(mark_of(a, 1), 0x71);  // outside a bracket: noticed at the node read

  ASSERT_EQ(csetfile(a, TVX_POLICY_LAZY), 0);
  ASSERT_EQ(strtwrit(a), 0);
  change_node(a, 2, 0x72);
  bool dirty = false;
  EXPECT_TRUE(cache_holds(a, 2, &dirty));
  EXPECT_TRUE(dirty);
  EXPECT_EQ(mark_of(a, 3), 0);  // reads inside the bracket keep the changed node
  change_node(a, 3, 0x73);
  EXPECT_TRUE(cache_holds(a, 2, &dirty));
  EXPECT_TRUE(dirty);
  ASSERT_EQ(endwrit(a), 0);
  EXPECT_EQ(node_on_disk(a, 2)[100], 0x72);
  EXPECT_EQ(node_on_disk(a, 3)[100], 0x73);
  EXPECT_EQ(mark_of(b, 2), 0x72);
}

// Outside brackets, a counter that cannot be read drops the cached nodes
// as a change would; the read itself goes on.
TEST_F(AccessTest, UnreadableCounterDropsTheCachedNodes) {
  Block a;
  shared_file(a);
  EXPECT_EQ(mark_of(a, 1), 0);
  EXPECT_TRUE(cache_holds(a, 1));
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kRead, 1);
    EXPECT_EQ(mark_of(a, 2), 0);
  }
  EXPECT_FALSE(cache_holds(a, 1));
  EXPECT_TRUE(cache_holds(a, 2));
}

// A write bracket holds the gate and the write range until its end; a
// read bracket only passes the gate.
TEST_F(AccessTest, WriterHoldsGateAndWriteRangeReaderOnlyItsReadByte) {
  Block a, b;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(strtread(b), 0);
  ASSERT_EQ(strtread(a), 0);
  EXPECT_TRUE(gate_free(b));
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(endread(b), 0);
  ASSERT_EQ(strtwrit(a), 0);
  EXPECT_FALSE(gate_free(b));
  EXPECT_FALSE(write_range_free(b));
  EXPECT_FALSE(free_for(b, kReadBytes + b->userslot, 1));
  EXPECT_TRUE(free_for(b, kSlotBytes + 7, 1));  // slot bytes lie outside
  EXPECT_EQ(endwrit(a), 0);
  EXPECT_TRUE(gate_free(b));
  EXPECT_TRUE(write_range_free(b));
}

// endwrit leaves `status` as it found it and returns an error noted
// during the bracket in place of its own result; the locks go anyway.
TEST_F(AccessTest, BracketEndsReturnTheNotedErrorAndKeepStatus) {
  Block a, b;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(strtwrit(a), 0);
  a->status = 4321;
  a->brkerr = TVX_E_NOMEM;
  EXPECT_EQ(endwrit(a), TVX_E_NOMEM);
  EXPECT_EQ(+a->status, 4321);
  EXPECT_TRUE(write_range_free(b));
  EXPECT_TRUE(gate_free(b));

  ASSERT_EQ(strtread(a), 0);
  EXPECT_EQ(+a->brkerr, 0);  // cleared by the outermost bracket
  a->brkerr = TVX_E_NOMEM;
  EXPECT_EQ(endread(a), TVX_E_NOMEM);
  EXPECT_EQ(+a->lockstate, kLockNone);
}

// A read bracket whose change check fails does not open and leaves no read
// byte behind.
TEST_F(AccessTest, FailedChangeCheckOpensNoReadBracket) {
  Block a, b;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kRead, 1);
    EXPECT_EQ(strtread(a), TVX_E_ACCESS);
  }
  EXPECT_EQ(+a->readdepth, 0);
  EXPECT_EQ(+a->lockstate, kLockNone);
  EXPECT_TRUE(write_range_free(b));
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kRead, 1);
    EXPECT_EQ(strtwrit(a), TVX_E_HEADER);  // the counter could not be read
    EXPECT_EQ(g_last_status, TVX_E_HEADER);
  }
  EXPECT_EQ(+a->writedepth, 0);
  EXPECT_EQ(+a->gate, kGateFree);
  EXPECT_TRUE(gate_free(b));
  EXPECT_TRUE(write_range_free(b));
}

// A write bracket whose backup image cannot be started does not open and
// holds neither the gate nor the write range afterwards.
TEST_F(AccessTest, FailedImageStartLeavesNoLocks) {
  Block a, b, img;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(ccreate(img, path("img.idx").c_str()), 0);
  a->imgcb = img;
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 1);
    EXPECT_EQ(strtwrit(a), TVX_E_WRITE);
  }
  EXPECT_EQ(+a->writedepth, 0);
  EXPECT_EQ(+a->gate, kGateFree);
  EXPECT_EQ(+a->lockstate, kLockNone);
  EXPECT_TRUE(gate_free(b));
  EXPECT_TRUE(write_range_free(b));
  // Inside a read bracket, the read byte is held again.
  ASSERT_EQ(strtread(a), 0);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 1);
    EXPECT_EQ(strtwrit(a), TVX_E_WRITE);
  }
  EXPECT_EQ(+a->lockstate, kLockRead);
  EXPECT_EQ(endread(a), 0);
  a->imgcb = nullptr;
}

// The end of a write bracket yields the gate while another opener is
// announced on its wait byte, but only for a bounded time: an announced
// opener that never gets in (here: nobody waits behind the byte) does not
// hold the writer up for good.  With nobody announced the end tests once
// and goes on.
TEST_F(AccessTest, WriteBracketEndYieldsToAnnouncedWaitersForABoundedTime) {
  Block a, b;
  const std::string name = shared_file(a);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  FaultEnv counting;
  ScopedEnv use(&counting);
  ASSERT_EQ(strtwrit(a), 0);
  EXPECT_EQ(endwrit(a), 0);
  EXPECT_EQ(counting.calls(EnvOp::kTestLock), 1);

  ASSERT_TRUE(fa_lock(b, kWaitBytes + b->userslot, 1));
  const int tests = counting.calls(EnvOp::kTestLock);
  ASSERT_EQ(strtwrit(a), 0);
  EXPECT_EQ(endwrit(a), 0);
  EXPECT_GT(counting.calls(EnvOp::kTestLock), tests + 1);  // it waited, and ended
  EXPECT_EQ(+a->gate, kGateFree);
  EXPECT_TRUE(gate_free(b));
  ASSERT_TRUE(fa_unlock(b, kWaitBytes + b->userslot, 1));

  // A reader neither yields nor announces a wait it did not have to make.
  const int waits = counting.calls(EnvOp::kLockWait), tested = counting.calls(EnvOp::kTestLock);
  ASSERT_EQ(strtread(a), 0);
  EXPECT_TRUE(free_for(b, kWaitBytes, kWaitBytesLen));
  EXPECT_EQ(endread(a), 0);
  EXPECT_EQ(counting.calls(EnvOp::kLockWait), waits);
  EXPECT_EQ(counting.calls(EnvOp::kTestLock), tested);
}

// A shared open whose gate cannot be taken gives up with -110 and leaves
// the block closed and the file alone.
TEST_F(AccessTest, OpenThatCannotTakeTheGateIsAbandoned) {
  Block a, b;
  const std::string name = shared_file(a);
  const std::vector<uint8_t> before = read_file(name);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kLockWait, 1);
    EXPECT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), TVX_E_GATE);
  }
  EXPECT_EQ(block_state(b), kStateClosed);
  EXPECT_EQ(+b->fhandle, 0xFFFFFFFFu);
  EXPECT_EQ(read_file(name), before);
  ASSERT_EQ(_bopen(b, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(+b->userslot, 1);  // no slot was kept by the failed open
}

// The brackets start a stopped cache again.
TEST_F(AccessTest, BracketsStartTheCache) {
  Block a;
  shared_file(a);
  ASSERT_EQ(TARVEX_Shutdown(), 0);  // a's nodes are not cached: nothing owned
  EXPECT_FALSE(cache_started());
  ASSERT_EQ(strtread(a), 0);
  EXPECT_TRUE(cache_started());
  EXPECT_EQ(endread(a), 0);
  ASSERT_EQ(TARVEX_Shutdown(), 0);
  ASSERT_EQ(strtwrit(a), 0);
  EXPECT_TRUE(cache_started());
  EXPECT_EQ(endwrit(a), 0);
}

// 130 openers hold one slot byte each; the 131st is refused and leaves the
// file as it was.  A slot given up is taken by the next opener.
TEST_F(AccessTest, OneHundredThirtyOpenersAndNoMore) {
  std::vector<std::unique_ptr<Block>> openers;
  openers.push_back(std::make_unique<Block>());
  const std::string name = shared_file(*openers[0]);
  for (int k = 1; k < kOpenerSlots; k++) {
    openers.push_back(std::make_unique<Block>());
    ASSERT_EQ(_bopen(*openers.back(), name.c_str(), k % 2 ? 'S' : 'D', TVX_ACCESS_READ), 0) << k;
  }
  for (int k = 0; k < kOpenerSlots; k++) EXPECT_EQ(+(*openers[k])->userslot, k);
  const std::vector<uint8_t> before = read_file(name);

  Block extra;
  EXPECT_EQ(_bopen(extra, name.c_str(), 'S', TVX_ACCESS_READWRITE), TVX_E_NOSLOT);
  EXPECT_EQ(+extra->status, TVX_E_NOSLOT);
  EXPECT_EQ(block_state(extra), kStateClosed);
  EXPECT_EQ(bopen(extra, name.c_str(), 'S', TVX_ACCESS_READWRITE, nullptr), TVX_E_NOSLOT);
  EXPECT_EQ(read_file(name), before);

  ASSERT_EQ(mclose(*openers[57]), 0);
  ASSERT_EQ(bopen(extra, name.c_str(), 'S', TVX_ACCESS_READWRITE, nullptr), 0);
  EXPECT_EQ(+extra->userslot, 57);
  EXPECT_TRUE(free_for(extra, kReadBytes, kWriteRangeLen));  // nobody holds access
}

}  // namespace
}  // namespace tvx::test
