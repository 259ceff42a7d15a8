// Entry data and per-file values: cchgcur, the record counter, the free
// counter, the custom area, and the repeated-key scan.
#include <functional>

#include "btree/btree_unit_fixture.h"

namespace tvx::test {
namespace {

// Checks the values a file carries beside its keys, the replacing of a current entry's data, and
// the scan that hands entries to a callback. EntryData and SharedEntryData differ in the open
// mode, because a shared file adds the record lock to the same calls. Repeat fills a
// reversed-order file and sets the two globals through which collect, a plain function, reaches
// the running fixture. Its tests first position on an entry and then scan from there.
class EntryData : public TreeFile {
 protected:
  void SetUp() override { open_file(); }
};

TEST_F(EntryData, RecordCounterAndFreeCounter) {
  ASSERT_EQ(cnextrec(&cb_), 0);
  const uint32_t first = cb_.rcval;
  ASSERT_EQ(cnextrec(&cb_), 0);
  EXPECT_EQ(+cb_.rcval, first + 1);
  // csetrec names the next number to hand out, so 1000 itself comes back first, and 1001 is due
  // after the reopen below.
  ASSERT_EQ(csetrec(&cb_, 1000), 0);
  ASSERT_EQ(cnextrec(&cb_), 0);
  EXPECT_EQ(+cb_.rcval, 1000u);
  ASSERT_EQ(csetcnt(&cb_, 77), 0);
  // Clears the 1000 left by cnextrec, so the 77 can only come from cgetcnt.
  cb_.rcval = 0;
  ASSERT_EQ(cgetcnt(&cb_), 0);
  EXPECT_EQ(+cb_.rcval, 77u);
  reopen();
  ASSERT_EQ(cgetcnt(&cb_), 0);
  EXPECT_EQ(+cb_.rcval, 77u);
  ASSERT_EQ(cnextrec(&cb_), 0);
  EXPECT_EQ(+cb_.rcval, 1001u);
}

struct CustomCase {
  int length;  // stored by csetcust
  int size;    // buffer given to cgetcust
  int set_rc, get_rc;
};

TEST_F(EntryData, CustomArea) {
  const CustomCase cases[] = {
      {100, 100, 0, 0}, {40, 40, 0, 0}, {40, 39, 0, TVX_E_TRUNCATED}, {40, -1, 0, TVX_E_RANGE},
      {101, 100, TVX_E_RANGE, 0},       {-1, 100, TVX_E_RANGE, 0},
  };
  uint8_t src[101];
  for (int i = 0; i < 101; i++) src[i] = static_cast<uint8_t>(i + 1);
  for (const CustomCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << "/" << c.size);
    ASSERT_EQ(csetcust(&cb_, "", 0), 0);
    ASSERT_EQ(csetcust(&cb_, src, 5), 0);
    ASSERT_EQ(csetcust(&cb_, src, c.length), c.set_rc);
    // A refused length leaves the 5 bytes stored just before it: {101, 100} reads back 5 bytes,
    // while {40, 39} reports 40 in datalen and 39 in retlen.
    const int stored = c.set_rc == 0 ? c.length : 5;
    uint8_t out[101] = {};
    ASSERT_EQ(cgetcust(&cb_, out, c.size), c.get_rc);
    // With size -1 copied would be -1, which memcmp takes as a huge count.
    if (c.get_rc == TVX_E_RANGE) continue;
    const int copied = c.size < stored ? c.size : stored;
    EXPECT_EQ(+cb_.datalen, stored);
    EXPECT_EQ(+cb_.retlen, static_cast<uint32_t>(copied));
    EXPECT_EQ(std::memcmp(out, src, copied), 0);
  }
}

TEST_F(EntryData, ChangeCurrentReplacesAllFragments) {
  EXPECT_EQ(cchgcur(&cb_, 1, "x", 1), TVX_E_FAIL);  // never positioned
  ASSERT_EQ(add(1, 1, 0, "a"), 0);
  ASSERT_EQ(add(1, 2, 0, "short"), 0);
  ASSERT_EQ(add(1, 3, 0, "c"), 0);
  ASSERT_EQ(find(1, 2), 0);
  const std::string longer(600, 'L');
  ASSERT_EQ(cchgcur(&cb_, 1, longer.data(), 600), 0);
  // At 240 bytes a fragment the 600 bytes make three, and the position must stand on number 0.
  EXPECT_EQ(fgetdbyte(&cb_, 1), 0);
  ASSERT_EQ(cgetcur(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(data_now(), longer);
  ASSERT_EQ(cchgcur(&cb_, 1, "s", 1), 0);
  ASSERT_EQ(find(1, 2), 0);
  EXPECT_EQ(data_now(), "s");
  // A fragment of the 600 bytes left behind would come up here instead of key 3.
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 3);
}

class SharedEntryData : public TreeFile {
 protected:
  void SetUp() override { open_file('S'); }
};

TEST_F(SharedEntryData, ChangeCurrentNeedsTheRecordLock) {
  ASSERT_EQ(add(1, 1, 0, "a"), 0);
  ASSERT_EQ(find(1, 1), 0);
  EXPECT_EQ(cchgcur(&cb_, 1, "b", 1), TVX_E_NOTLOCKED);
  EXPECT_EQ(cdelcur(&cb_, 1), TVX_E_NOTLOCKED);
  int32_t k = 1;
  ASSERT_EQ(cchange(&cb_, 1, &k, 0, "c", 1), 0);  // takes and releases the lock itself
  ASSERT_EQ(find(1, 1), 0);
  EXPECT_EQ(data_now(), "c");
  cb_.nolockchk = 1;
  ASSERT_EQ(cchgcur(&cb_, 1, "d", 1), 0);
  ASSERT_EQ(find(1, 1), 0);
  EXPECT_EQ(data_now(), "d");
}

// ---- repeated-key scan ----------------------------------------------------
struct Delivered {
  int32_t key;
  std::string data;
};
std::vector<Delivered>* g_seen;
int g_stop_after;

// Returns nonzero to go on and 0 to stop: with g_stop_after 3 the calls return 1, 1, 0.
int TVX_CALL collect(ControlBlock* cb, int, void* buffer, int length) {
  int32_t k;
  std::memcpy(&k, cb->keyptr, 4);
  g_seen->push_back({k, std::string(static_cast<char*>(buffer), static_cast<size_t>(length))});
  return static_cast<int>(g_seen->size()) < g_stop_after;
}

class Repeat : public TreeFile {
 protected:
  void SetUp() override {
    open_file('E', TVX_ORDER_REVERSED);
    g_seen = &seen_;
    g_stop_after = 1 << 30;
    for (int k = 0; k < 50; k++) ASSERT_EQ(add(1, k, 0, std::string(k == 7 ? 700 : 90, static_cast<char>('a' + k % 26))), 0);
    // Lies behind index 1's keys, so a scan that missed the end of its index would deliver it.
    ASSERT_EQ(add(3, 1, 0, "other index"), 0);
  }
  std::vector<Delivered> seen_;
};

TEST_F(Repeat, DeliversEveryRemainingEntryOnce) {
  ASSERT_EQ(find(1, 4), 0);
  EXPECT_EQ(cnextrep(&cb_, 1, buf_, sizeof buf_, collect), TVX_E_FAIL);
  // Keys 5 to 49 make 45; the failure code above means that the entries ran out after them.
  ASSERT_EQ(seen_.size(), 45u);
  for (size_t i = 0; i < seen_.size(); i++) EXPECT_EQ(seen_[i].key, static_cast<int32_t>(5 + i));
  EXPECT_EQ(seen_[2].data, std::string(700, 'h'));  // three fragments joined
  EXPECT_EQ(cgetcur(&cb_, 1, buf_, sizeof buf_), TVX_E_FAIL);
}

TEST_F(Repeat, StopsOnRequestAndNextGoesOn) {
  ASSERT_EQ(find(1, 4), 0);
  g_stop_after = 3;
  EXPECT_EQ(cnextrep(&cb_, 1, buf_, 10, collect), 0);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[2].data, std::string(10, 'h'));  // truncated to the buffer
  // The scan stopped on key 7, whose other fragments this step must pass to reach 8.
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 8);
  ASSERT_EQ(clast(&cb_, 1, buf_, sizeof buf_), 0);
  seen_.clear();
  EXPECT_EQ(cnextrep(&cb_, 1, buf_, sizeof buf_, collect), TVX_E_FAIL);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(Repeat, WithoutCallbackDeliversOne) {
  ASSERT_EQ(find(1, 10), 0);
  EXPECT_EQ(cnextrep(&cb_, 1, buf_, sizeof buf_, nullptr), 0);
  EXPECT_EQ(+cb_.rcval, 0u);
  // cnextrep took one step from 10 to 11, so 12 is next.
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 12);
}

}  // namespace
}  // namespace tvx::test
