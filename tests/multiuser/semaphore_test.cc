// semaphore_test.cc - msetsema, mtstsema and mclrsema between openers of
// one file (two blocks of this process are two openers: two handles, two
// slots), gone owners, lock entries written elsewhere, the clean-up at
// open and its reader's slot choice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/lock_bytes.h"
#include "multiuser/lock_fixture.h"
#include "support/fault_env.h"
#include "zvutil.h"

namespace tvx::test {
namespace {

using SemaphoreTest = LockTest;

// The results of the three calls between two live openers, in order.
TEST_F(SemaphoreTest, TwoOpenersSetTestAndClear) {
  Block a, b;
  ASSERT_EQ(open(a), 0);
  ASSERT_EQ(open(b), 0);
  ASSERT_NE(+a->userslot, +b->userslot);
  const Name x("x"), y("y");
  struct Step {
    ControlBlock* who;
    char op;  // s set, t test, c clear
    const Name* name;
    uint32_t value;
    int expected;
  };
  const std::vector<Step> steps = {
      {a, 't', &x, 1, TVX_E_FREE},
      {a, 's', &x, 1, 0},
      {a, 's', &x, 1, TVX_E_HELD},  // held by a live opener, this one included
      {a, 't', &x, 1, TVX_E_HELDBYME},
      {b, 't', &x, 1, TVX_E_HELD},
      {b, 's', &x, 1, TVX_E_HELD},
      {b, 'c', &x, 1, TVX_E_HELD},
      {b, 's', &x, 2, 0},  // another value is another semaphore
      {b, 't', &x, 1, TVX_E_HELD},
      {a, 'c', &x, 1, 0},
      {b, 't', &x, 1, TVX_E_FREE},
      {a, 'c', &x, 1, TVX_FOUND_OTHER_RCVAL},  // not there: the find's result (x 2 follows)
      {a, 'c', &y, 1, TVX_E_FAIL},             // nothing follows it in index 50
      {b, 'c', &x, 2, 0},
  };
  for (size_t i = 0; i < steps.size(); i++) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    int rc = 0;
    if (s.op == 's') rc = msetsema(s.who, s.name->p(), s.value, s.who->userslot);
    if (s.op == 't') rc = mtstsema(s.who, s.name->p(), s.value, s.who->userslot);
    if (s.op == 'c') rc = mclrsema(s.who, s.name->p(), s.value, s.who->userslot);
    EXPECT_EQ(rc, s.expected);
    EXPECT_EQ(+s.who->status, s.expected);
  }
  EXPECT_TRUE(lock_entries(a).empty());
  // Both slots still test as held afterwards (the tests took nothing).
  EXPECT_EQ(tvx_slotheld(a, b->userslot), 1);
  EXPECT_EQ(tvx_slotheld(b, a->userslot), 1);
  EXPECT_EQ(tvx_slotheld(a, a->userslot), 1);
}

// A semaphore whose owner closed the file is cleared by a test (-106) and
// taken over by a set (0): the entry then names the new owner.
TEST_F(SemaphoreTest, AGoneOwnersSemaphoreIsClearedOrTakenOver) {
  const Name x("x"), y("y");
  Block b;
  ASSERT_EQ(open(b), 0);  // slot 0
  {
    Block a;
    ASSERT_EQ(open(a), 0);  // slot 1
    ASSERT_EQ(msetsema(a, x.p(), 7, a->userslot), 0);
    ASSERT_EQ(msetsema(a, y.p(), 7, a->userslot), 0);
    EXPECT_EQ(mtstsema(b, x.p(), 7, b->userslot), TVX_E_HELD);
  }  // closed without clearing
  EXPECT_EQ(tvx_slotheld(b, 1), 0);
  EXPECT_EQ(mtstsema(b, x.p(), 7, b->userslot), TVX_E_FREE);
  EXPECT_EQ(msetsema(b, y.p(), 7, b->userslot), 0);
  EXPECT_EQ(lock_entries(b), (std::vector<LockEntry>{{"y", 7, {0, 0}}}));
  EXPECT_EQ(mtstsema(b, y.p(), 7, b->userslot), TVX_E_HELDBYME);
}

// Every lock call of a takeover lies in the slot bytes or the access
// brackets' bytes (gate, read, write and wait bytes): an owner value read from the file never becomes an
// offset.
class LockCallRecorder final : public Env {
 public:
  struct Call {
    uint32_t off, len;
  };
  std::vector<Call> calls;
  OsHandle create_new(const char* n, uint32_t* e) override { return base_->create_new(n, e); }
  OsHandle open_existing(const char* n, bool w, unsigned s, uint32_t* e) override {
    return base_->open_existing(n, w, s, e);
  }
  bool close(OsHandle h) override { return base_->close(h); }
  bool seek(OsHandle h, uint32_t p) override { return base_->seek(h, p); }
  bool read(OsHandle h, void* b, uint32_t l, uint32_t* d) override { return base_->read(h, b, l, d); }
  bool write(OsHandle h, const void* b, uint32_t l, uint32_t* d) override { return base_->write(h, b, l, d); }
  bool flush(OsHandle h) override { return base_->flush(h); }
  bool lock(OsHandle h, uint32_t o, uint32_t l) override { return note(o, l), base_->lock(h, o, l); }
  bool lock_wait(OsHandle h, uint32_t o, uint32_t l) override { return note(o, l), base_->lock_wait(h, o, l); }
  bool unlock(OsHandle h, uint32_t o, uint32_t l) override { return note(o, l), base_->unlock(h, o, l); }
  bool test_lock(OsHandle h, uint32_t o, uint32_t l) override { return note(o, l), base_->test_lock(h, o, l); }
  void yield() override { base_->yield(); }
  void pause(uint32_t microseconds) override { base_->pause(microseconds); }
  bool file_id(OsHandle h, uint64_t* v, uint64_t* i) override { return base_->file_id(h, v, i); }
  bool remove(const char* n) override { return base_->remove(n); }
  void* load_library(const char* n) override { return base_->load_library(n); }
  void* find_symbol(void* l, const char* s) override { return base_->find_symbol(l, s); }

 private:
  void note(uint32_t off, uint32_t len) { calls.push_back({off, len}); }
  Env* base_ = os_env();
};

// Owners that no opener can have (outside 0..129), and lock data that is
// not exactly the 2 owner bytes, count as gone: taken over by a set,
// cleared by a test, and the slot test makes no lock call outside the
// slot bytes.  The caller's own owner value is stored as it is.
TEST_F(SemaphoreTest, ForeignLockEntriesCountAsGoneOwners) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"owner 0xFFFF", {0xFF, 0xFF}}, {"owner 300", {300 & 0xFF, 300 >> 8}}, {"owner 130", {130, 0}},
      {"3 bytes", {1, 0, 0}},         {"1 byte", {1}},                       {"no data", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block a, b;
    ASSERT_EQ(open(a), 0);
    ASSERT_EQ(open(b), 0);  // slot 1 is live: a stored 1 would be held
    Name x("x");
    ASSERT_EQ(cdupadd(a, 50, x.bytes, 5, c.data.data(), static_cast<int>(c.data.size())), 0);
    ASSERT_EQ(cdupadd(a, 50, x.bytes, 6, c.data.data(), static_cast<int>(c.data.size())), 0);
    LockCallRecorder recorder;
    {
      ScopedEnv use(&recorder);
      EXPECT_EQ(msetsema(a, x.p(), 5, a->userslot), 0);
      EXPECT_EQ(mtstsema(a, x.p(), 6, a->userslot), TVX_E_FREE);
    }
    // The slot bytes are locked at open only: a call on them here is a
    // slot test.  (The end of a write bracket tests the wait bytes.)
    for (const auto& call : recorder.calls) EXPECT_GE(call.off, kReadBytes) << "no slot to test";
    EXPECT_EQ(lock_entries(a), (std::vector<LockEntry>{{"x", 5, {0, 0}}}));
    ASSERT_EQ(mclrsema(a, x.p(), 5, a->userslot), 0);
  }
  Block a;
  ASSERT_EQ(open(a), 0);
  const Name z("z");
  EXPECT_EQ(msetsema(a, z.p(), 1, 0xFFFF), 0);
  EXPECT_EQ(mtstsema(a, z.p(), 1, 0xFFFF), TVX_E_HELDBYME);
  EXPECT_EQ(mtstsema(a, z.p(), 1, a->userslot), TVX_E_FREE);  // no opener has slot 0xFFFF
  EXPECT_TRUE(lock_entries(a).empty());
}

TEST_F(SemaphoreTest, NoLockCallOutsideTheLockBytes) {
  Block a, b;
  ASSERT_EQ(open(a), 0);
  ASSERT_EQ(open(b), 0);
  Name x("x");
  const uint8_t foreign[2] = {0xFF, 0xFF}, dead[2] = {1, 0}, live[2] = {0, 0};
  ASSERT_EQ(cdupadd(a, 50, x.bytes, 1, foreign, 2), 0);
  ASSERT_EQ(cdupadd(a, 50, x.bytes, 2, live, 2), 0);
  ASSERT_EQ(cdupadd(a, 50, x.bytes, 3, dead, 2), 0);
  ASSERT_EQ(mclose(b), 0);  // slot 1 is free now
  LockCallRecorder recorder;
  {
    ScopedEnv use(&recorder);
    EXPECT_EQ(msetsema(a, x.p(), 1, a->userslot), 0);
    EXPECT_EQ(msetsema(a, x.p(), 2, a->userslot), TVX_E_HELD);  // a's own slot: no call
    EXPECT_EQ(msetsema(a, x.p(), 3, a->userslot), 0);
  }
  ASSERT_FALSE(recorder.calls.empty());
  int slot_tests = 0;
  for (const auto& c : recorder.calls) {
    EXPECT_GE(c.off, kSlotBytes);
    EXPECT_LE(c.off + c.len, kWaitBytes + kWaitBytesLen);
    if (c.off < kReadBytes) {
      EXPECT_EQ(c.off, kSlotBytes + 1);  // only the dead owner's slot is asked about
      slot_tests++;
    }
  }
  EXPECT_EQ(slot_tests, 1);
}

// A failure inside a takeover is the call's result: never 0 with no
// semaphore stored.
TEST_F(SemaphoreTest, AFailedTakeoverIsNeverSuccess) {
  Block a;
  ASSERT_EQ(open(a), 0);
  Name x("x");
  const uint8_t gone[2] = {9, 0};
  ASSERT_EQ(cdupadd(a, 50, x.bytes, 1, gone, 2), 0);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 1, true);
    const int rc = msetsema(a, x.p(), 1, a->userslot);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, TVX_E_HELD);
  }
  // The failed write was the shared block's write-back: the block keeps
  // nothing it could write again (its next access would drop the cache
  // for the file's newer counter), so it refuses everything until closed.
  EXPECT_EQ(msetsema(a, x.p(), 1, a->userslot), TVX_E_WRITE);
  EXPECT_EQ(mclose(a), TVX_E_HEADER);
  ASSERT_EQ(open(a), 0);
  // Whatever reached the file, the semaphore is either still the gone
  // owner's or this opener's: a second try settles it.
  const int again = msetsema(a, x.p(), 1, a->userslot);
  EXPECT_TRUE(again == 0 || again == TVX_E_HELD) << again;
  EXPECT_EQ(mtstsema(a, x.p(), 1, a->userslot), TVX_E_HELDBYME);
}

TEST_F(SemaphoreTest, BadArgumentsAndReadOnlyFiles) {
  Block a, r;
  ASSERT_EQ(open(a), 0);
  const Name x("x");
  EXPECT_EQ(msetsema(a, nullptr, 1, 0), TVX_E_RANGE);
  EXPECT_EQ(+a->status, TVX_E_RANGE);
  EXPECT_EQ(mtstsema(a, nullptr, 1, 0), TVX_E_RANGE);
  EXPECT_EQ(mclrsema(a, nullptr, 1, 0), TVX_E_RANGE);
  Name longest(std::string(241, 'n'));
  EXPECT_EQ(msetsema(a, longest.p(), 1, a->userslot), 0);
  EXPECT_EQ(mclrsema(a, longest.p(), 1, a->userslot), 0);
  Name too_long(std::string(242, 'n'));
  EXPECT_EQ(msetsema(a, too_long.p(), 1, a->userslot), TVX_E_RANGE);
  EXPECT_EQ(mtstsema(a, too_long.p(), 1, a->userslot), TVX_E_RANGE);

  // A read-only opener tests, inside read access; a gone owner's
  // semaphore tests free but stays for a writer to clear.
  ASSERT_EQ(msetsema(a, x.p(), 1, a->userslot), 0);
  const uint8_t gone[2] = {99, 0};
  ASSERT_EQ(cdupadd(a, 50, const_cast<uint8_t*>(x.bytes), 2, gone, 2), 0);
  ASSERT_EQ(open(r, 'S', TVX_ACCESS_READ), 0);
  const uint32_t counter = a->updcount;
  EXPECT_EQ(msetsema(r, x.p(), 3, r->userslot), TVX_E_READONLY);
  EXPECT_EQ(mclrsema(r, x.p(), 1, r->userslot), TVX_E_READONLY);
  EXPECT_EQ(mtstsema(r, x.p(), 1, r->userslot), TVX_E_HELD);
  EXPECT_EQ(mtstsema(r, x.p(), 2, r->userslot), TVX_E_FREE);
  EXPECT_EQ(mtstsema(r, x.p(), 3, r->userslot), TVX_E_FREE);
  EXPECT_EQ(lock_entries(a).size(), 2u);
  ASSERT_EQ(strtread(a), 0);  // nobody wrote
  EXPECT_EQ(+a->updcount, counter);
  EXPECT_EQ(endread(a), 0);

  Block closed;
  EXPECT_EQ(msetsema(closed, x.p(), 1, 0), TVX_E_NOTOPEN);
  EXPECT_EQ(tvx_slotheld(closed, 0), TVX_E_NOTOPEN);
  EXPECT_EQ(tvx_slotheld(a, -1), TVX_E_RANGE);
  EXPECT_EQ(tvx_slotheld(a, kOpenerSlots), TVX_E_RANGE);
}

// In an exclusive file nothing is stored.
TEST_F(SemaphoreTest, AnExclusiveFileStoresNothing) {
  Block e;
  ASSERT_EQ(open(e, 'E'), 0);
  const Name x("x");
  EXPECT_EQ(msetsema(e, x.p(), 1, 0), 0);
  EXPECT_EQ(msetsema(e, x.p(), 1, 0), 0);
  EXPECT_EQ(mtstsema(e, x.p(), 1, 0), TVX_E_HELDBYME);
  EXPECT_EQ(mtstsema(e, Name("never set").p(), 1, 0), TVX_E_HELDBYME);
  EXPECT_EQ(mclrsema(e, x.p(), 1, 0), 0);
  EXPECT_TRUE(lock_entries(e).empty());
}

// A host storage stream is opened with exclusive sharing whatever the
// open mode: no other opener can exist, and nothing is stored.
TEST_F(SemaphoreTest, AHostStreamStoresNothing) {
  ASSERT_EQ(ZVStorage_SetContainer(path("container").c_str()), 0);
  ZVStorage_SetUseStructuredStorage(1);
  {
    Block s;
    ASSERT_EQ(bcreate(s, path("locks.WIX").c_str(), 'S', TVX_ORDER_HOST, kLockFileKeys), 0);
    ASSERT_EQ(+s->openmode, 'S');
    const Name x("x");
    EXPECT_EQ(msetsema(s, x.p(), 1, s->userslot), 0);
    EXPECT_EQ(mtstsema(s, Name("other").p(), 1, s->userslot), TVX_E_HELDBYME);
    add_keys(s, 1);
    ASSERT_EQ(find(s, "k0", 0), 0);
    EXPECT_EQ(msetlock(s, kStringIndex), 0);
    EXPECT_EQ(mtstlock(s, kStringIndex), TVX_E_HELDBYME);
    EXPECT_EQ(cchgcur(s, kStringIndex, "c", 1), 0);
    EXPECT_TRUE(lock_entries(s).empty());
  }
  ZVStorage_SetUseStructuredStorage(0);
  ZVStorage_SetContainer(nullptr);
}

// While `refind` is set (a lookup of the data layer), mclrsema gives 0 at
// once; the other calls work and leave it set.
TEST_F(SemaphoreTest, RefindIsKeptAsTheCallerSetIt) {
  Block a;
  ASSERT_EQ(open(a), 0);
  const Name x("x");
  a->refind = 1;
  EXPECT_EQ(msetsema(a, x.p(), 1, a->userslot), 0);
  EXPECT_EQ(+a->refind, 1u);
  EXPECT_EQ(mclrsema(a, x.p(), 1, a->userslot), 0);
  EXPECT_EQ(mtstsema(a, x.p(), 1, a->userslot), TVX_E_HELDBYME);
  EXPECT_EQ(+a->refind, 1u);
  a->refind = 0;
  EXPECT_EQ(mclrsema(a, x.p(), 1, a->userslot), 0);
  EXPECT_EQ(+a->refind, 0u);
}

// The caller's current key (in `curentry`) is the same after the calls.
TEST_F(SemaphoreTest, TheCallersCurrentEntryStays) {
  Block a;
  ASSERT_EQ(open(a), 0);
  add_keys(a, 3);
  ASSERT_EQ(find(a, "k1", 1), 0);
  ASSERT_EQ(+a->keyptr, static_cast<void*>(a->curentry));
  const Name x("x");
  ASSERT_EQ(msetsema(a, x.p(), 1, a->userslot), 0);
  ASSERT_EQ(mtstsema(a, x.p(), 1, a->userslot), TVX_E_HELDBYME);
  ASSERT_EQ(msetlock(a, kStringIndex), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(a->keyptr), "k1");
  EXPECT_EQ(+a->keyorder, 1u);
}

// The clean-up at open removes exactly the entries of the slot the opener
// gets; a read-only opener removes nothing and prefers a free slot that
// owns no entries.
TEST_F(SemaphoreTest, TheCleanUpAtOpenRemovesTheReusedSlotsEntries) {
  Block keep;
  ASSERT_EQ(open(keep), 0);  // slot 0 stays
  const Name x("x"), y("y"), z("z");
  {
    Block a, b;
    ASSERT_EQ(open(a), 0);  // slot 1
    ASSERT_EQ(open(b), 0);  // slot 2
    ASSERT_EQ(msetsema(a, x.p(), 1, a->userslot), 0);
    ASSERT_EQ(msetsema(a, y.p(), 1, a->userslot), 0);
    ASSERT_EQ(msetsema(b, z.p(), 1, b->userslot), 0);
    ASSERT_EQ(msetsema(keep, z.p(), 2, keep->userslot), 0);
  }
  const std::vector<LockEntry> left = {{"x", 1, {1, 0}}, {"y", 1, {1, 0}}, {"z", 1, {2, 0}}, {"z", 2, {0, 0}}};
  ASSERT_EQ(lock_entries(keep), left);
  {
    Block reader;
    ASSERT_EQ(open(reader, 'S', TVX_ACCESS_READ), 0);
    EXPECT_EQ(+reader->userslot, 3);  // 1 and 2 are free but own entries
    EXPECT_EQ(lock_entries(keep), left);
    Block raw;
    ASSERT_EQ(_bopen(raw, name_.c_str(), 'S', TVX_ACCESS_READWRITE), 0);  // no clean-up
    EXPECT_EQ(+raw->userslot, 1);
    EXPECT_EQ(lock_entries(keep), left);
  }
  Block c;
  ASSERT_EQ(open(c), 0);
  EXPECT_EQ(+c->userslot, 1);
  EXPECT_EQ(lock_entries(keep), (std::vector<LockEntry>{{"z", 1, {2, 0}}, {"z", 2, {0, 0}}}));
  for (int k = 0; k < 52; k++) EXPECT_EQ(+c->cursors[k], nullptr) << k;
  // A reader that finds every free slot owning entries takes one anyway:
  // readers fill 3..129, and slot 2 (which owns z 1) is the only one left.
  std::vector<std::unique_ptr<Block>> readers;
  for (int k = 3; k < kOpenerSlots; k++) {
    readers.push_back(std::make_unique<Block>());
    ASSERT_EQ(open(*readers.back(), 'S', TVX_ACCESS_READ), 0);
    ASSERT_EQ(+(*readers.back())->userslot, k);
  }
  Block last;
  ASSERT_EQ(open(last, 'S', TVX_ACCESS_READ), 0);
  EXPECT_EQ(+last->userslot, 2);
}


// The clean-up at open takes each entry out of its leaf alone (the open
// leaves `rebal` 0, so no node is freed or relinked): the process killed
// at any write of it leaves a sound file whose other entries are all
// there, and the next open of the slot removes what is left.
TEST_F(SemaphoreTest, AnOpenKilledWhileClearingItsSlotLeavesASoundFile) {
  Block a;
  ASSERT_EQ(open(a), 0);
  const int slot = a->userslot;
  add_keys(a, 50);
  // Enough entries for several leaves of index 50; some of another slot.
  for (uint32_t i = 0; i < 400; i++) ASSERT_EQ(msetsema(a, Name("left-" + std::to_string(i)).p(), i, slot), 0);
  for (uint32_t i = 0; i < 40; i++) ASSERT_EQ(msetsema(a, Name("kept-" + std::to_string(i)).p(), i, 77), 0);
  std::vector<LockEntry> kept;
  for (const LockEntry& e : lock_entries(a))
    if (e.owner() != slot) kept.push_back(e);
  ASSERT_EQ(kept.size(), 40u);
  a.close();  // the slot's semaphores stay, as after a death
  const std::vector<uint8_t> base = read_file(name_);
  int cuts = 0;
  for (int cut = 1; cut < 100; cut++) {
    SCOPED_TRACE(cut);
    write_file(name_, base);
    {
      // Killed at that write: what was written before it stays.
      FaultEnv env;
      ScopedEnv use(&env);
      env.power_off_at_write(cut);
      Block b;
      open(b);
      if (!env.powered_off()) break;
      env.clear_faults();
      env.release_all();
    }
    cuts++;
    {
      Block check;
      ASSERT_EQ(open(check, 'E', TVX_ACCESS_READ), 0);
      EXPECT_EQ(z_bcheck(check, nullptr), 0);
    }
    Block c;
    ASSERT_EQ(open(c), 0);
    ASSERT_EQ(+c->userslot, slot);
    EXPECT_EQ(lock_entries(c), kept);
    char buf[8];
    int keys = 0;
    for (int rc = cfirst(c, kStringIndex, buf, sizeof buf); rc == 0; rc = cnext(c, kStringIndex, buf, sizeof buf)) keys++;
    EXPECT_EQ(keys, 50);
  }
  EXPECT_GT(cuts, 2);
}
}  // namespace
}  // namespace tvx::test
