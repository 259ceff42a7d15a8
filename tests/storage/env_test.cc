// The OS layer: Win32 file semantics (share modes, LockFile locks, 32-bit
// positions, DeleteFileA's refusal of open files) on both platforms, within
// one process and between processes; and the fault-injecting test Env.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/env.h"
#include "support/fault_env.h"
#include "support/process.h"

namespace {

using tvx::kNoHandle;
using tvx::kShareNone;
using tvx::kShareRead;
using tvx::kShareWrite;
using tvx::OsHandle;

constexpr unsigned kShareBoth = kShareRead | kShareWrite;
// These are Win32 error numbers. The tests compare them with what the Env stores through its err
// argument, so the Env has to answer in these numbers on either platform. env_child.cc keeps its
// own copy of the sharing violation number, and the two must agree.
constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrSharingViolation = 32;
constexpr uint32_t kErrFileExists = 80;

// Child exit codes (env_child.cc).
constexpr int kChildOk = 0;
// For env_open and env_lock this code means just the expected refusal, a sharing violation or a
// lock not granted. An open that fails for another reason exits with 3, so comparing with 1 does
// not mistake a broken setup for a refusal.
constexpr int kChildRefused = 1;

// Goes straight to the OS layer and not through tvx::env(), so an Env that a test installs for
// itself does not change what the fixture's helpers do.
tvx::Env* os() { return tvx::os_env(); }

// Shared ground for the tests: a temporary directory and a list of open handles. Handles obtained
// through open() are recorded and closed in TearDown, which also runs when an ASSERT has left the
// test early. A handle taken directly from create_new is not recorded, so the test has to close it
// or add it to open_ itself.
class EnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (OsHandle h : open_) os()->close(h);
  }

  // A file that exists with `content`, closed.
  std::string make_file(const char* name, const std::string& content = "") {
    std::string path = dir_.file(name);
    uint32_t err = 0;
    // create_new refuses a name that exists, so each call within one test needs a name of its own.
    // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros can't be used in a
    // function that returns a value.
    OsHandle h = os()->create_new(path.c_str(), &err);
    EXPECT_NE(h, kNoHandle) << "error " << err;
    uint32_t done = 0;
    if (!content.empty()) {
      EXPECT_TRUE(os()->write(h, content.data(), static_cast<uint32_t>(content.size()), &done));
    }
    // The close is part of the helper's contract: a newly created file is exclusive to its
    // creating handle, so without it the test's first open() of the path would meet a sharing
    // violation.
    EXPECT_TRUE(os()->close(h));
    return path;
  }

  // Opens and remembers the handle for TearDown (kNoHandle passes through).
  OsHandle open(const std::string& path, bool write, unsigned share, uint32_t* err = nullptr) {
    // A local takes the error code, so open_existing has a valid place to write even when the
    // caller passed no err.
    uint32_t e = 0;
    OsHandle h = os()->open_existing(path.c_str(), write, share, &e);
    if (err != nullptr) *err = e;
    if (h != kNoHandle) open_.push_back(h);
    return h;
  }

  void close(OsHandle h) {
    EXPECT_TRUE(os()->close(h));
    // The handle must leave the list, or TearDown would close it a second time, by when the value
    // could belong to another file. The loop has to stop after erase, which invalidates the
    // iterator.
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (*it == h) {
        open_.erase(it);
        break;
      }
    }
  }

  std::string contents(const std::string& path) {
    std::string out;
    // Reads through the C library and not through the Env, as an independent look at the bytes on
    // disk. A file that can't be opened also gives an empty string, so an empty result alone does
    // not show that the file exists.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[256];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }

  tvx::test::TempDir dir_;
  std::vector<OsHandle> open_;
};

TEST_F(EnvTest, CreateNewNeverOverwrites) {
  const std::string path = make_file("a.dat", "original");
  uint32_t err = 0;
  // The file is closed at this point, so the refusal comes from its existence and not from
  // sharing. The error is therefore 80 and not 32.
  EXPECT_EQ(os()->create_new(path.c_str(), &err), kNoHandle);
  EXPECT_EQ(err, kErrFileExists);
  EXPECT_EQ(contents(path), "original");
}

TEST_F(EnvTest, OpenOfMissingFileFails) {
  uint32_t err = 0;
  EXPECT_EQ(open(dir_.file("missing.dat"), false, kShareBoth, &err), kNoHandle);
  EXPECT_EQ(err, kErrFileNotFound);
}

TEST_F(EnvTest, CreatedFileIsExclusiveUntilClosed) {
  const std::string path = dir_.file("new.dat");
  uint32_t err = 0;
  OsHandle h = os()->create_new(path.c_str(), &err);
  ASSERT_NE(h, kNoHandle);
  // This handle came from create_new and not from the open() helper, so it is added by hand. The
  // close(h) below takes it out again.
  open_.push_back(h);
  EXPECT_EQ(open(path, false, kShareBoth, &err), kNoHandle);
  EXPECT_EQ(err, kErrSharingViolation);
  EXPECT_EQ(tvx::test::run_child({"env_open", path, "0", "3"}), kChildRefused);
  close(h);
  EXPECT_NE(open(path, false, kShareBoth), kNoHandle);
}

// A first opener and a second one; the second gets in only when each one's
// access is within the other's share mode.
struct ShareCase {
  const char* what;
  bool first_write;
  unsigned first_share;
  bool second_write;
  unsigned second_share;
  bool admitted;
};

// Both directions must hold. In "read-sharing writer, shared reader" the second wants to read,
// which the first shares, and the first's writing is within what the second shares, so it is
// admitted. In "shared writer, read-sharing reader" the first would allow the second, but the
// second does not share writing while a writer is already there, so it is refused.
const ShareCase kShareCases[] = {
    {"exclusive writer, reader", true, kShareNone, false, kShareBoth, false},
    {"exclusive reader, reader", false, kShareNone, false, kShareBoth, false},
    {"shared reader, exclusive writer", false, kShareBoth, true, kShareNone, false},
    {"shared reader, exclusive reader", false, kShareBoth, false, kShareNone, false},
    {"shared writer, shared writer", true, kShareBoth, true, kShareBoth, true},
    {"read-sharing writer, shared reader", true, kShareRead, false, kShareBoth, true},
    {"read-sharing writer, shared writer", true, kShareRead, true, kShareBoth, false},
    {"shared writer, read-sharing reader", true, kShareBoth, false, kShareRead, false},
    {"read-sharing reader, read-sharing reader", false, kShareRead, false, kShareRead, true},
    {"read-sharing reader, shared writer", false, kShareRead, true, kShareBoth, false},
    {"shared reader, read-sharing writer", false, kShareBoth, true, kShareRead, true},
};

TEST_F(EnvTest, ShareModesWithinOneProcess) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(c.what);
    // The distance from the start of the table is the row's index, which gives each row a new
    // file: row 0 uses in-0.dat, row 1 in-1.dat. Reusing one name would make create_new fail from
    // the second row on.
    const std::string path = make_file((std::string("in-") + std::to_string(&c - kShareCases) + ".dat").c_str());
    OsHandle first = open(path, c.first_write, c.first_share);
    ASSERT_NE(first, kNoHandle);
    uint32_t err = 0;
    OsHandle second = open(path, c.second_write, c.second_share, &err);
    EXPECT_EQ(second != kNoHandle, c.admitted);
    if (second == kNoHandle) {
      EXPECT_EQ(err, kErrSharingViolation);
    } else {
      close(second);
    }
    close(first);
    // Once the first is closed nothing stands in the way.
    OsHandle again = open(path, c.second_write, c.second_share);
    EXPECT_NE(again, kNoHandle);
    if (again != kNoHandle) close(again);
  }
}

TEST_F(EnvTest, ShareModesBetweenProcesses) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(&c - kShareCases);
    const std::string path = make_file(("x-" + tag + ".dat").c_str());
    // A refusal must come back as exactly 1. The child exits with 3 when its open fails for any
    // reason but a sharing violation, and that fails the test even in a row that expects a
    // refusal.
    const int want = c.admitted ? kChildOk : kChildRefused;

    // This process first, the child second.
    OsHandle first = open(path, c.first_write, c.first_share);
    ASSERT_NE(first, kNoHandle);
    // Without marker files the child opens, closes and exits at once, so its exit code is just the
    // answer to the open.
    EXPECT_EQ(tvx::test::run_child({"env_open", path, c.second_write ? "1" : "0", std::to_string(c.second_share)}),
              want);
    close(first);

    // The child first (held until released), this process second.
    const std::string held = dir_.file("held-" + tag), release = dir_.file("release-" + tag);
    tvx::test::ChildProcess child(
        {"env_open", path, c.first_write ? "1" : "0", std::to_string(c.first_share), held, release});
    // The child creates this marker after its open has succeeded, so from here on it is certain
    // that the other process holds the file.
    ASSERT_TRUE(tvx::test::wait_for_file(held));
    uint32_t err = 0;
    OsHandle second = open(path, c.second_write, c.second_share, &err);
    EXPECT_EQ(second != kNoHandle, c.admitted);
    if (second == kNoHandle) {
      EXPECT_EQ(err, kErrSharingViolation);
    } else {
      close(second);
    }
    // Has to come before wait(): the child keeps the file open until it sees this marker, and
    // exits with 7 instead of 0 if its own wait for it fails.
    tvx::test::touch(release);
    EXPECT_EQ(child.wait(), kChildOk);
  }
}

// A lock keeps out even the handle that owns it. This differs from POSIX fcntl record locks, where
// a process may lock its own range again, so an Env built on those has to do its own bookkeeping
// to pass.
TEST_F(EnvTest, LockIsRefusedThroughTheSameHandle) {
  const std::string path = make_file("lock.dat");
  OsHandle h = open(path, true, kShareBoth);
  ASSERT_NE(h, kNoHandle);
  EXPECT_TRUE(os()->lock(h, 819, 1));
  EXPECT_FALSE(os()->lock(h, 819, 1));
  EXPECT_FALSE(os()->lock(h, 818, 2));  // overlaps
  EXPECT_TRUE(os()->lock(h, 820, 1));   // adjacent ranges are separate locks
  // Byte 818 was part of the refused request for 818..819. That it can be taken now shows that a
  // refused lock leaves no part of its range locked.
  EXPECT_TRUE(os()->lock(h, 818, 1));
}

TEST_F(EnvTest, LockIsRefusedThroughAnotherHandleOfTheProcess) {
  const std::string path = make_file("lock.dat");
  OsHandle a = open(path, true, kShareBoth);
  OsHandle b = open(path, false, kShareBoth);
  ASSERT_NE(a, kNoHandle);
  ASSERT_NE(b, kNoHandle);
  // The range ends at 559 + 391 - 1 = 949. The probes below sit on both edges: 949 is still
  // inside, while 950 and 558 are the first free bytes on either side. Handle b was opened without
  // write access and may lock all the same.
  EXPECT_TRUE(os()->lock(a, 559, 391));  // 559..949
  EXPECT_FALSE(os()->lock(b, 819, 1));
  EXPECT_FALSE(os()->lock(b, 949, 1));
  EXPECT_TRUE(os()->lock(b, 950, 1));
  EXPECT_TRUE(os()->lock(b, 558, 1));
  EXPECT_TRUE(os()->unlock(a, 559, 391));
  EXPECT_TRUE(os()->lock(b, 819, 1));
}

TEST_F(EnvTest, UnlockNeedsTheExactRange) {
  const std::string path = make_file("lock.dat");
  OsHandle h = open(path, true, kShareBoth);
  ASSERT_NE(h, kNoHandle);
  ASSERT_TRUE(os()->lock(h, 689, 130));
  // The lock covers 689..818. The wrong ranges are its first byte alone, one byte too many at the
  // end, a start one byte late with the same end, a byte outside, and a start one byte early with
  // the same end. None may release anything, not even in part, or the exact unlock below would
  // fail.
  struct {
    uint32_t off, len;
  } const wrong[] = {{689, 1}, {689, 131}, {690, 129}, {600, 1}, {688, 131}};
  for (auto r : wrong) EXPECT_FALSE(os()->unlock(h, r.off, r.len)) << r.off << "+" << r.len;
  EXPECT_TRUE(os()->unlock(h, 689, 130));
  EXPECT_FALSE(os()->unlock(h, 689, 130));  // no longer locked
  // And it is really free: another handle takes it.
  OsHandle other = open(path, true, kShareBoth);
  EXPECT_TRUE(os()->lock(other, 689, 130));
}

TEST_F(EnvTest, CloseReleasesTheLocks) {
  const std::string path = make_file("lock.dat");
  OsHandle a = open(path, true, kShareBoth);
  OsHandle b = open(path, true, kShareBoth);
  ASSERT_TRUE(os()->lock(a, 819, 1));
  ASSERT_TRUE(os()->lock(a, 559, 1));
  EXPECT_FALSE(os()->lock(b, 819, 1));
  // Both locks of a go with this one close, without an unlock, while b stays open on the same
  // file. Locks thus belong to the handle and not to the file or the process.
  close(a);
  EXPECT_TRUE(os()->lock(b, 819, 1));
  EXPECT_TRUE(os()->lock(b, 559, 1));
}

TEST_F(EnvTest, ChildProcessesDoNotInheritHandles) {
  // Were the handle inherited, the running child would keep its lock alive.
  const std::string path = make_file("lock.dat");
  OsHandle a = open(path, true, kShareBoth);
  OsHandle b = open(path, true, kShareBoth);
  ASSERT_TRUE(os()->lock(a, 819, 1));
  const std::string held = dir_.file("held"), release = dir_.file("release");
  // Started while a and b are both open, which is when handles could be passed on. The child
  // itself only opens the file and takes no lock, so it can't be the cause if the lock below is
  // refused.
  tvx::test::ChildProcess child({"env_open", path, "0", "3", held, release});
  ASSERT_TRUE(tvx::test::wait_for_file(held));
  // The child must still be running here, hence the wait for its marker before and the release
  // after. Once it had exited, an inherited copy of the handle would be gone too and the test
  // would prove nothing.
  close(a);
  EXPECT_TRUE(os()->lock(b, 819, 1));
  tvx::test::touch(release);
  EXPECT_EQ(child.wait(), kChildOk);
}

TEST_F(EnvTest, LockWaitOnARangeOfTheSameHandleFailsAtOnce) {
  const std::string path = make_file("lock.dat");
  OsHandle h = open(path, true, kShareBoth);
  ASSERT_TRUE(os()->lock(h, 819, 1));
  EXPECT_FALSE(os()->lock_wait(h, 819, 1));
  // The range 815..819 overlaps the held byte 819 only at its end. Waiting for it could not
  // succeed, since the one handle able to release the byte is the one that would be waiting, so
  // the call has to return false.
  EXPECT_FALSE(os()->lock_wait(h, 815, 5));
  EXPECT_TRUE(os()->lock_wait(h, 689, 130));  // free: taken at once
  EXPECT_TRUE(os()->unlock(h, 689, 130));
}

TEST_F(EnvTest, LocksBetweenProcesses) {
  const std::string path = make_file("lock.dat");
  OsHandle h = open(path, true, kShareBoth);
  ASSERT_TRUE(os()->lock(h, 819, 1));
  EXPECT_EQ(tvx::test::run_child({"env_lock", path, "819", "1"}), kChildRefused);
  // The range 810..829 merely contains the locked byte 819. The handle h was opened with both
  // kinds of sharing, so the child's open succeeds and its exit code 1 speaks of the lock alone.
  EXPECT_EQ(tvx::test::run_child({"env_lock", path, "810", "20"}), kChildRefused);
  EXPECT_EQ(tvx::test::run_child({"env_lock", path, "820", "1"}), kChildOk);
  ASSERT_TRUE(os()->unlock(h, 819, 1));
  EXPECT_EQ(tvx::test::run_child({"env_lock", path, "819", "1"}), kChildOk);

  // The other way round: the child's lock keeps us out until it is gone
  // (the child unlocks by closing its handle).
  const std::string held = dir_.file("held"), release = dir_.file("release");
  tvx::test::ChildProcess child({"env_lock", path, "559", "1", held, release});
  ASSERT_TRUE(tvx::test::wait_for_file(held));
  EXPECT_FALSE(os()->lock(h, 559, 1));
  tvx::test::touch(release);
  // Waiting for the exit is what makes the next line certain: the child closes its handle, and so
  // drops its lock, before it returns its exit code.
  ASSERT_EQ(child.wait(), kChildOk);
  EXPECT_TRUE(os()->lock(h, 559, 1));
}

TEST_F(EnvTest, LockTestTakesNothing) {
  const std::string path = make_file("lock.dat");
  OsHandle a = open(path, true, kShareBoth), b = open(path, true, kShareBoth);
  ASSERT_TRUE(os()->lock(a, 559, 1));
  ASSERT_TRUE(os()->lock(a, 689, 130));
  // With 559 and 689..818 locked through a, the rows probe the edges: 818+2 touches the last
  // locked byte and is held, 819 is free, and 550+10 ends exactly on 559 and is held. The answer
  // is the same whichever handle asks.
  struct Case {
    OsHandle h;
    uint32_t off, len;
    bool free;
  } cases[] = {
      {a, 559, 1, false},  // a handle's own lock tests as held
      {b, 559, 1, false},  {a, 560, 1, true},  {b, 560, 1, true},    {b, 700, 1, false},
      {b, 818, 2, false},  {b, 819, 1, true},  {a, 558, 1, true},    {b, 550, 10, false},
  };
  for (int round = 0; round < 2; round++) {  // the same answers again: testing changed nothing
    for (const Case& c : cases) {
      EXPECT_EQ(os()->test_lock(c.h, c.off, c.len), c.free) << (c.h == a ? "a " : "b ") << c.off << "+" << c.len;
    }
  }
  EXPECT_FALSE(os()->lock(b, 559, 1)) << "a's lock is still there";
  EXPECT_TRUE(os()->unlock(a, 559, 1)) << "and still a's to release";
  EXPECT_TRUE(os()->test_lock(b, 559, 1));
  // No handle gives false, the same answer as a held range, so false alone does not prove that
  // somebody holds a lock.
  EXPECT_FALSE(os()->test_lock(kNoHandle, 559, 1));
}

TEST_F(EnvTest, LockTestBetweenProcesses) {
  const std::string path = make_file("lock.dat");
  OsHandle h = open(path, true, kShareBoth);
  ASSERT_TRUE(os()->lock(h, 560, 1));
  EXPECT_EQ(tvx::test::run_child({"env_test_lock", path, "560", "1"}), kChildRefused);
  EXPECT_EQ(tvx::test::run_child({"env_test_lock", path, "561", "1"}), kChildOk);
  EXPECT_FALSE(os()->lock(h, 560, 1)) << "the child's test left the lock with us";

  const std::string held = dir_.file("held"), release = dir_.file("release");
  tvx::test::ChildProcess child({"env_lock", path, "600", "1", held, release});
  ASSERT_TRUE(tvx::test::wait_for_file(held));
  EXPECT_FALSE(os()->test_lock(h, 600, 1));
  tvx::test::touch(release);
  ASSERT_EQ(child.wait(), kChildOk);
  EXPECT_TRUE(os()->test_lock(h, 600, 1));
}

TEST_F(EnvTest, LockWaitInAnotherProcessWaitsForTheRelease) {
  const std::string path = make_file("lock.dat");
  OsHandle h = open(path, true, kShareBoth);
  ASSERT_TRUE(os()->lock(h, 819, 1));
  const std::string waiting = dir_.file("waiting"), unlocking = dir_.file("unlocking");
  tvx::test::ChildProcess child({"env_lock_wait", path, "819", "1", waiting, unlocking});
  // The child sets this marker just before it calls lock_wait, so it need not be blocked yet. The
  // test therefore checks an order of events and not a duration.
  ASSERT_TRUE(tvx::test::wait_for_file(waiting));
  // The child reports 5 if its wait ends before this mark exists.
  ASSERT_TRUE(tvx::test::touch(unlocking));
  // The unlocking marker must exist before this call. In the other order the child could get the
  // lock, look for the marker too early and exit with 5 although the wait was correct.
  ASSERT_TRUE(os()->unlock(h, 819, 1));
  EXPECT_EQ(child.wait(), kChildOk);
}

TEST_F(EnvTest, SeekReadWriteRoundTrip) {
  const std::string path = make_file("data.dat");
  OsHandle h = open(path, true, kShareNone);
  ASSERT_NE(h, kNoHandle);
  uint32_t done = 0;
  ASSERT_TRUE(os()->write(h, "abcdefgh", 8, &done));
  EXPECT_EQ(done, 8u);
  ASSERT_TRUE(os()->seek(h, 1000));  // beyond the end: the gap reads as zeros
  ASSERT_TRUE(os()->write(h, "xyz", 3, &done));
  EXPECT_EQ(done, 3u);

  char buf[16] = {};
  ASSERT_TRUE(os()->seek(h, 2));
  ASSERT_TRUE(os()->read(h, buf, 3, &done));
  EXPECT_EQ(std::string(buf, done), "cde");
  ASSERT_TRUE(os()->read(h, buf, 2, &done));  // the position moved on
  EXPECT_EQ(std::string(buf, done), "fg");
  // Bytes 998 and 999 lie in the gap and 1000 and 1001 hold 'x' and 'y'. The expected string needs
  // its explicit length 4, since a plain literal would end at its first zero byte.
  ASSERT_TRUE(os()->seek(h, 998));
  ASSERT_TRUE(os()->read(h, buf, 4, &done));
  EXPECT_EQ(std::string(buf, done), std::string("\0\0xy", 4));
  // The handle shares nothing, so it is closed before the file is read by other means. The size is
  // then 1000 + 3 = 1003.
  close(h);
  EXPECT_EQ(contents(path).size(), 1003u);
}

TEST_F(EnvTest, ReadAtTheEndGivesAShortCount) {
  const std::string path = make_file("data.dat", "0123456789");
  OsHandle h = open(path, false, kShareBoth);
  ASSERT_NE(h, kNoHandle);
  // Reading at or past the end is a success with a smaller count, not an error: from position 6 of
  // 10 bytes a request for 10 gives 4, and from 5000 it gives 0. Callers have to look at the
  // count.
  struct {
    uint32_t pos, len, got;
  } const cases[] = {{0, 10, 10}, {6, 10, 4}, {10, 5, 0}, {5000, 5, 0}};
  for (auto c : cases) {
    char buf[16];
    uint32_t done = 99;
    ASSERT_TRUE(os()->seek(h, c.pos));
    EXPECT_TRUE(os()->read(h, buf, c.len, &done)) << c.pos;
    EXPECT_EQ(done, c.got) << c.pos;
  }
}

TEST_F(EnvTest, PositionsAreSigned32Bit) {
  const std::string path = make_file("data.dat");
  OsHandle h = open(path, true, kShareNone);
  // 0x7FFFFFFF is the largest signed 32-bit value and the last position accepted. 0x80000000 would
  // be negative as a signed number and is refused.
  struct {
    uint32_t pos;
    bool ok;
  } const cases[] = {{0, true}, {0x7FFFFFFFu, true}, {0x80000000u, false}, {0xFFFFFFFFu, false}};
  for (auto c : cases) EXPECT_EQ(os()->seek(h, c.pos), c.ok) << c.pos;
}

TEST_F(EnvTest, ReadOnlyHandleRefusesWrites) {
  const std::string path = make_file("data.dat", "keep");
  OsHandle h = open(path, false, kShareBoth);
  ASSERT_NE(h, kNoHandle);
  // The odd starting value shows that a refused write sets the count to 0 and does not leave it as
  // it was.
  uint32_t done = 99;
  EXPECT_FALSE(os()->write(h, "lost", 4, &done));
  EXPECT_EQ(done, 0u);
  close(h);
  EXPECT_EQ(contents(path), "keep");
}

TEST_F(EnvTest, FlushOfAWriter) {
  const std::string path = make_file("data.dat");
  OsHandle h = open(path, true, kShareNone);
  uint32_t done = 0;
  ASSERT_TRUE(os()->write(h, "abc", 3, &done));
  EXPECT_TRUE(os()->flush(h));
}

TEST_F(EnvTest, RemoveOnlyOfAClosedFile) {
  EXPECT_FALSE(os()->remove(dir_.file("missing.dat").c_str()));

  const std::string path = make_file("gone.dat", "x");
  // Sharing both reading and writing does not allow deletion, so both masks expect the same
  // refusal, from this process and from another.
  const unsigned shares[] = {kShareNone, kShareBoth};
  for (unsigned share : shares) {
    OsHandle h = open(path, false, share);
    ASSERT_NE(h, kNoHandle);
    EXPECT_FALSE(os()->remove(path.c_str())) << "share " << share;
    EXPECT_EQ(tvx::test::run_child({"env_remove", path}), kChildRefused) << "share " << share;
    close(h);
  }
  // Held open by another process.
  const std::string held = dir_.file("held"), release = dir_.file("release");
  {
    tvx::test::ChildProcess child({"env_open", path, "1", "3", held, release});
    ASSERT_TRUE(tvx::test::wait_for_file(held));
    EXPECT_FALSE(os()->remove(path.c_str()));
    tvx::test::touch(release);
    EXPECT_EQ(child.wait(), kChildOk);
  }
  EXPECT_TRUE(tvx::test::file_exists(path));
  EXPECT_TRUE(os()->remove(path.c_str()));
  EXPECT_FALSE(tvx::test::file_exists(path));
  EXPECT_FALSE(os()->remove(path.c_str()));
}

TEST_F(EnvTest, ChildProgramReportsUnknownJobs) {
  // Code 2 is not used by the jobs in env_child.cc, so an unknown job name can't be mistaken for a
  // job's own result.
  EXPECT_EQ(tvx::test::run_child({"no_such_job"}), 2);
  EXPECT_EQ(tvx::test::run_child({"--prepare-prefix"}), 0);
}

// ---- FaultEnv ---------------------------------------------------------------

TEST_F(EnvTest, FaultEnvFailsTheNthWrite) {
  tvx::test::FaultEnv fault;
  // Declared after fault, so it is destroyed first, while the FaultEnv it was given still exists.
  tvx::test::ScopedEnv use(&fault);
  ASSERT_EQ(tvx::env(), &fault);
  const std::string path = dir_.file("fault.dat");
  uint32_t err = 0;
  OsHandle h = tvx::env()->create_new(path.c_str(), &err);
  ASSERT_NE(h, kNoHandle);

  // Counting starts at this call, and just the second write from here fails. The failed one is
  // counted too, so four attempts give calls() == 4, but it moves neither data nor position: the
  // file ends as "ababab", without a gap.
  fault.fail_at(tvx::test::EnvOp::kWrite, 2);
  const bool expect[] = {true, false, true, true};
  for (bool ok : expect) {
    uint32_t done = 99;
    EXPECT_EQ(tvx::env()->write(h, "ab", 2, &done), ok);
    EXPECT_EQ(done, ok ? 2u : 0u);
  }
  EXPECT_EQ(fault.calls(tvx::test::EnvOp::kWrite), 4);

  fault.fail_at(tvx::test::EnvOp::kFlush, 1, true);  // this one and all later
  EXPECT_FALSE(tvx::env()->flush(h));
  EXPECT_FALSE(tvx::env()->flush(h));
  fault.clear_faults();
  EXPECT_TRUE(tvx::env()->flush(h));

  fault.fail_at(tvx::test::EnvOp::kOpenExisting, 1);
  EXPECT_EQ(tvx::env()->open_existing(path.c_str(), false, kShareBoth, &err), kNoHandle);
  EXPECT_EQ(err, fault.fault_oserr());
  EXPECT_TRUE(tvx::env()->close(h));
  EXPECT_EQ(contents(path), "ababab");
}

TEST_F(EnvTest, FaultEnvCrashDropsUnflushedWrites) {
  tvx::test::FaultEnv fault;
  fault.record_unflushed(true);
  const std::string path = dir_.file("crash.dat");
  const std::string other = dir_.file("closed.dat");
  uint32_t err = 0, done = 0;
  OsHandle h = fault.create_new(path.c_str(), &err);
  ASSERT_NE(h, kNoHandle);
  ASSERT_TRUE(fault.write(h, "AAAAAAAA", 8, &done));
  ASSERT_TRUE(fault.flush(h));  // durable
  ASSERT_TRUE(fault.seek(h, 2));
  ASSERT_TRUE(fault.write(h, "bb", 2, &done));
  ASSERT_TRUE(fault.seek(h, 6));
  ASSERT_TRUE(fault.write(h, "cccc", 4, &done));  // extends the file to 10
  ASSERT_TRUE(fault.seek(h, 20));
  ASSERT_TRUE(fault.write(h, "dd", 2, &done));  // and to 22

  // A closed handle's unflushed writes are lost as well.
  OsHandle c = fault.create_new(other.c_str(), &err);
  ASSERT_TRUE(fault.write(c, "xy", 2, &done));
  ASSERT_TRUE(fault.close(c));
  // The four are "bb", "cccc", "dd" and the "xy" written through the closed handle. "AAAAAAAA" was
  // flushed and no longer counts.
  EXPECT_EQ(fault.unflushed_writes(), 4u);

  EXPECT_TRUE(fault.crash());
  // The crash undoes both the overwritten bytes at 2..3 and 6..7 and the growth of the file from 8
  // to 22 bytes, which leaves the state of the last flush.
  EXPECT_EQ(contents(path), "AAAAAAAA");
  EXPECT_EQ(contents(other), "");
  EXPECT_FALSE(fault.write(h, "zz", 2, &done));  // the handle died with the crash
  // The crash let go of the file: it opens exclusively.
  OsHandle again = open(path, true, kShareNone);
  EXPECT_NE(again, kNoHandle);
}

}  // namespace
