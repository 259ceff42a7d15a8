// record_lock_test.cc - msetlock, mtstlock, mclrlock and the data-record
// locks between two openers of one file, and the calls of the tree that
// take, test and release them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "format/entry.h"
#include "multiuser/lock_fixture.h"

namespace tvx::test {
namespace {

using RecordLockTest = LockTest;

// The sequence: lock, change, delete the current entry, then lock
// the next one.  The deleted entry's lock went with it; the new one is
// held against the other opener.
TEST_F(RecordLockTest, ALockGoesWithItsEntry) {
  Block a, b;
  ASSERT_EQ(open(a), 0);
  ASSERT_EQ(open(b), 0);
  add_keys(a, 3);
  ASSERT_EQ(find(a, "k1", 1), 0);
  ASSERT_EQ(msetlock(a, kStringIndex), 0);
  EXPECT_EQ(+a->ndxflag[kStringIndex], 'L');
  ASSERT_EQ(cchgcur(a, kStringIndex, "new", 3), 0);
  EXPECT_EQ(+a->ndxflag[kStringIndex], 'L');  // a change keeps it
  ASSERT_EQ(find(b, "k1", 1), 0);
  EXPECT_EQ(mtstlock(b, kStringIndex), TVX_E_HELD);
  EXPECT_EQ(cdelete(b, kStringIndex, Key("k1").p(), 1), TVX_E_HELD);
  ASSERT_EQ(cdelcur(a, kStringIndex), 0);
  EXPECT_EQ(+a->ndxflag[kStringIndex], 'U');
  EXPECT_TRUE(lock_entries(b).empty());
  ASSERT_EQ(cnext(a, kStringIndex, nullptr, 0), 0);
  ASSERT_EQ(msetlock(a, kStringIndex), 0);
  ASSERT_EQ(find(b, "k2", 2), 0);
  EXPECT_EQ(mtstlock(b, kStringIndex), TVX_E_HELD);
  EXPECT_EQ(lock_entries(b), (std::vector<LockEntry>{{record_lock_name(1, std::string("k2\0", 3)), 2, {0, 0}}}));
  EXPECT_EQ(msetlock(b, kStringIndex), TVX_E_HELD);
  EXPECT_EQ(+b->ndxflag[kStringIndex], 'U');
  EXPECT_EQ(mclrlock(b, kStringIndex), TVX_E_HELD);  // b holds none; a does
  EXPECT_EQ(mtstlock(a, kStringIndex), TVX_E_HELDBYME);
  EXPECT_EQ(msetlock(a, kStringIndex), 0);  // held already
  EXPECT_EQ(mclrlock(a, kStringIndex), 0);
  EXPECT_EQ(mtstlock(b, kStringIndex), TVX_E_FREE);
  EXPECT_EQ(mclrlock(a, kStringIndex), 0);  // not held: 0
  EXPECT_TRUE(lock_entries(b).empty());
}

// The calls that leave the current entry release its lock; cgetcur and
// cchgcur keep it; mclose releases every one.
// A step of the tree layer on index 1 inside a read access of its own.
int step(ControlBlock* cb, int (*tree_step)(ControlBlock*, TreeCall&)) {
  if (strtread(cb)) return TVX_E_ACCESS;
  uint8_t key[kKeyBufferSize] = {};
  TreeCall c{kStringIndex, key, kHostOrder, 0, nullptr, 0};
  const int rc = tree_step(cb, c);
  const int e = endread(cb);
  return e ? e : rc;
}

TEST_F(RecordLockTest, StepsInsertsAndCloseReleaseTheLock) {
  Block a, b;
  ASSERT_EQ(open(a), 0);
  ASSERT_EQ(open(b), 0);
  add_keys(a, 4);
  Key k9("k9");
  struct Case {
    const char* what;
    std::function<int()> call;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"cgetcur", [&] { return cgetcur(a, kStringIndex, nullptr, 0); }, true},
      {"cchgcur", [&] { return cchgcur(a, kStringIndex, "x", 1); }, true},
      {"cnext", [&] { return cnext(a, kStringIndex, nullptr, 0); }, false},
      {"cprev", [&] { return cprev(a, kStringIndex, nullptr, 0); }, false},
      {"cfirst", [&] { return cfirst(a, kStringIndex, nullptr, 0); }, false},
      {"clast", [&] { return clast(a, kStringIndex, nullptr, 0); }, false},
      {"cfind", [&] { return find(a, "k1", 1); }, false},
      {"cnextrep", [&] { return cnextrep(a, kStringIndex, nullptr, 0, nullptr); }, false},
      {"cdupadd", [&] { return cdupadd(a, kStringIndex, k9.p(), 9, nullptr, 0); }, false},
      {"cdelete", [&] { return cdelete(a, kStringIndex, k9.p(), 9); }, false},
      // The steps the record calls make inside their own read access.
      {"tree_first", [&] { return step(a, tree_first); }, false},
      {"tree_last", [&] { return step(a, tree_last); }, false},
      {"tree_next", [&] { return step(a, tree_next); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(find(a, "k2", 2), 0);
    ASSERT_EQ(msetlock(a, kStringIndex), 0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(+a->ndxflag[kStringIndex], c.keeps ? 'L' : 'U');
    EXPECT_EQ(lock_entries(b).size(), c.keeps ? 1u : 0u);
    if (c.keeps) {
      ASSERT_EQ(mclrlock(a, kStringIndex), 0);
    }
  }
  // csave and cchange of an entry another opener holds are refused; of a
  // free one they lock and release it.
  ASSERT_EQ(find(b, "k3", 3), 0);
  ASSERT_EQ(msetlock(b, kStringIndex), 0);
  EXPECT_EQ(csave(a, kStringIndex, Key("k3").p(), 3, "s", 1), TVX_E_HELD);
  EXPECT_EQ(cchange(a, kStringIndex, Key("k3").p(), 3, "c", 1), TVX_E_HELD);
  EXPECT_EQ(cchange(a, kStringIndex, Key("k0").p(), 0, "c", 1), 0);
  EXPECT_EQ(+a->ndxflag[kStringIndex], 'U');
  EXPECT_EQ(lock_entries(a).size(), 1u);
  // Locks on several indexes, all released by mclose.
  Block c;
  ASSERT_EQ(open(c), 0);
  int value = 5;
  ASSERT_EQ(cdupadd(c, kLongIndex, &value, 1, nullptr, 0), 0);
  ASSERT_EQ(find(c, "k0", 0), 0);
  ASSERT_EQ(msetlock(c, kStringIndex), 0);
  ASSERT_EQ(cfind(c, kLongIndex, &value, 1, nullptr, 0), 0);
  ASSERT_EQ(msetlock(c, kLongIndex), 0);
  EXPECT_EQ(lock_entries(a).size(), 3u);
  ASSERT_EQ(mclose(c), 0);
  EXPECT_EQ(lock_entries(a).size(), 1u);  // b's
}

// Record-lock names: the index and the key's first L - 1 bytes, with the
// count capped at 241 so that a key of 242 bytes can still be locked.
TEST_F(RecordLockTest, RecordLockNames) {
  Block a;
  ASSERT_EQ(open(a), 0);
  std::string longest(1, static_cast<char>(241));
  for (int i = 0; i < 241; i++) longest += static_cast<char>('a' + i % 26);
  std::string shorter = longest.substr(0, 6);
  shorter[0] = 5;
  struct Case {
    int ndx;
    std::string key;  // as stored
    std::string name;
  };
  const int32_t number = 0x01020304;
  const std::vector<Case> cases = {
      {kStringIndex, std::string("abc\0", 4), std::string("\x01" "abc")},
      {kStringIndex, std::string("\0", 1), std::string("\x01")},
      {kCountedIndex, shorter, std::string("\x02") + shorter.substr(0, 5)},
      {kCountedIndex, longest, std::string("\x02") + longest.substr(0, 240)},
      {kLongIndex, std::string(reinterpret_cast<const char*>(&number), 4),
       std::string("\x03") + std::string(reinterpret_cast<const char*>(&number), 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ndx);
    std::string key = c.key;
    key.resize(256);
    ASSERT_EQ(cdupadd(a, c.ndx, key.data(), 77, nullptr, 0), 0);
    ASSERT_EQ(msetlock(a, c.ndx), 0);
    EXPECT_EQ(lock_entries(a), (std::vector<LockEntry>{{c.name, 77, {0, 0}}}));
    ASSERT_EQ(mclrlock(a, c.ndx), 0);
  }
}

// The position and argument checks; an exclusive file keeps only flags.
TEST_F(RecordLockTest, ChecksAndExclusiveFiles) {
  Block a;
  ASSERT_EQ(open(a), 0);
  add_keys(a, 2);
  for (int ndx : {0, 51, -1}) {
    EXPECT_EQ(msetlock(a, ndx), TVX_E_RANGE);
    EXPECT_EQ(+a->status, TVX_E_RANGE);
    EXPECT_EQ(mtstlock(a, ndx), TVX_E_RANGE);
    EXPECT_EQ(mclrlock(a, ndx), TVX_E_RANGE);
  }
  {
    Block fresh;  // never positioned
    ASSERT_EQ(open(fresh), 0);
    EXPECT_EQ(msetlock(fresh, kStringIndex), TVX_E_NOCURRENT);
    EXPECT_EQ(mtstlock(fresh, kStringIndex), TVX_E_NOCURRENT);
    EXPECT_EQ(mclrlock(fresh, kStringIndex), TVX_E_NOCURRENT);
  }
  ASSERT_EQ(find(a, "k0", 0), 0);
  ASSERT_EQ(cdelcur(a, kStringIndex), TVX_E_NOTLOCKED);
  ASSERT_EQ(msetlock(a, kStringIndex), 0);
  ASSERT_EQ(cdelcur(a, kStringIndex), 0);
  EXPECT_EQ(msetlock(a, kStringIndex), TVX_E_NOCURRENT);  // deleted
  Block closed;
  EXPECT_EQ(msetlock(closed, 1), TVX_E_NOTOPEN);
  EXPECT_EQ(msetrec(closed), TVX_E_NOTOPEN);
  EXPECT_EQ(mtstrec(closed), TVX_E_NOTOPEN);
  EXPECT_EQ(mclrrec(closed), TVX_E_NOTOPEN);
  ASSERT_EQ(mclose(a), 0);

  Block e;
  ASSERT_EQ(open(e, 'E'), 0);
  EXPECT_EQ(msetlock(e, kStringIndex), 0);  // flags only, even without a current entry
  EXPECT_EQ(+e->ndxflag[kStringIndex], 'L');
  ASSERT_EQ(find(e, "k1", 1), 0);
  EXPECT_EQ(mtstlock(e, kStringIndex), TVX_E_FREE);  // the find released it
  ASSERT_EQ(msetlock(e, kStringIndex), 0);
  EXPECT_EQ(mtstlock(e, kStringIndex), TVX_E_HELDBYME);
  EXPECT_EQ(mclrlock(e, kStringIndex), 0);
  EXPECT_EQ(mtstlock(e, kStringIndex), TVX_E_FREE);
  EXPECT_TRUE(lock_entries(e).empty());
}

// A file opened read-only: locks cannot be taken, tests work.
TEST_F(RecordLockTest, ReadOnlyOpenersTestButDoNotLock) {
  Block a, r;
  ASSERT_EQ(open(a), 0);
  add_keys(a, 2);
  ASSERT_EQ(find(a, "k1", 1), 0);
  ASSERT_EQ(msetlock(a, kStringIndex), 0);
  ASSERT_EQ(open(r, 'S', TVX_ACCESS_READ), 0);
  ASSERT_EQ(find(r, "k1", 1), 0);
  EXPECT_EQ(mtstlock(r, kStringIndex), TVX_E_HELD);
  EXPECT_EQ(msetlock(r, kStringIndex), TVX_E_READONLY);
  EXPECT_EQ(mclrlock(r, kStringIndex), TVX_E_HELD);
  ASSERT_EQ(find(r, "k0", 0), 0);
  EXPECT_EQ(mtstlock(r, kStringIndex), TVX_E_FREE);
  EXPECT_EQ(mclrlock(r, kStringIndex), 0);
  r->curid = 0;
  EXPECT_EQ(msetrec(r), TVX_E_READONLY);
  EXPECT_EQ(mclrrec(r), TVX_E_READONLY);
}

// Data-record locks on entries of index 49 (empty key, record id as
// record value).
TEST_F(RecordLockTest, DataRecordLocks) {
  Block a, b;
  ASSERT_EQ(open(a), 0);
  ASSERT_EQ(open(b), 0);
  char empty[256] = {};
  for (uint32_t id : {10u, 11u, 12u}) ASSERT_EQ(cdupadd(a, 49, empty, id, "rec", 3), 0);
  a->curid = 11;
  b->curid = 11;
  EXPECT_EQ(mtstrec(a), TVX_E_FREE);
  ASSERT_EQ(msetrec(a), 0);
  EXPECT_EQ(+a->lockedid, 11);
  EXPECT_EQ(mtstrec(a), TVX_E_HELDBYME);
  EXPECT_EQ(mtstrec(b), TVX_E_HELD);
  EXPECT_EQ(msetrec(b), TVX_E_HELD);
  EXPECT_EQ(+b->lockedid, -1);
  // A test of another record leaves the lock where it is.
  a->curid = 12;
  EXPECT_EQ(mtstrec(a), TVX_E_FREE);
  EXPECT_EQ(mtstrec(b), TVX_E_HELD);  // b's curid is still 11
  a->curid = 11;
  EXPECT_EQ(mtstrec(a), TVX_E_HELDBYME);
  // Locking another record moves the lock.
  a->curid = 10;
  ASSERT_EQ(msetrec(a), 0);
  EXPECT_EQ(+a->lockedid, 10);
  EXPECT_EQ(mtstrec(b), TVX_E_FREE);
  ASSERT_EQ(msetrec(b), 0);
  ASSERT_EQ(mclrrec(a), 0);
  EXPECT_EQ(+a->lockedid, -1);
  EXPECT_EQ(lock_entries(a), (std::vector<LockEntry>{{"\x31", 11, {1, 0}}}));
  // A record that does not exist.
  a->curid = 99;
  EXPECT_EQ(msetrec(a), TVX_E_NOCURRENT);
  EXPECT_EQ(+a->lockedid, -1);
  EXPECT_EQ(mtstrec(a), TVX_E_NOCURRENT);
  a->curid = -1;
  EXPECT_EQ(msetrec(a), TVX_E_NOCURRENT);
  ASSERT_EQ(mclrrec(b), 0);
  EXPECT_TRUE(lock_entries(a).empty());
}

}  // namespace
}  // namespace tvx::test
