// tool_locks_test.cc - `tarvex locks`: the lock entries of a file that a
// host program holds open, their owners alive or gone, the opener slots,
// and --clear-gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

struct Counted {
  uint8_t bytes[256] = {};
  explicit Counted(const std::string& s) {
    bytes[0] = static_cast<uint8_t>(s.size());
    std::memcpy(bytes + 1, s.data(), s.size());
  }
};

TEST_F(ToolTest, LocksListsTheEntriesAndClearsGoneOwners) {
  const std::string f = dir_.file("locks.tvx");
  expect_run(0, {"load", f, "--index", "1", "--create"}, input("in.tsv", "a\t1\nb\t2\n"));
  ControlBlock a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  ASSERT_EQ(bopen(&a, f.c_str(), 'S', TVX_ACCESS_READWRITE, nullptr), 0);  // slot 0
  ASSERT_EQ(bopen(&b, f.c_str(), 'S', TVX_ACCESS_READWRITE, nullptr), 0);  // slot 1
  char key[8] = "a";
  ASSERT_EQ(cfind(&a, 1, key, 1, nullptr, 0), 0);
  ASSERT_EQ(msetlock(&a, 1), 0);
  ASSERT_EQ(msetsema(&a, Counted("x").bytes, 1, a.userslot), 0);
  ASSERT_EQ(msetsema(&b, Counted("y").bytes, 2, b.userslot), 0);
  const uint8_t foreign[2] = {300 & 0xFF, 300 >> 8};
  Counted z("z");
  ASSERT_EQ(cdupadd(&a, 50, z.bytes, 3, foreign, 2), 0);
  ASSERT_EQ(mclose(&b), 0);  // y's owner is gone

  ToolRun r = expect_run(0, {"locks", f});
  EXPECT_EQ(r.out,
            "record lock  index 1  key \"a\"  rcval 1  owner 0 (alive)\n"
            "semaphore \"x\"  value 1  owner 0 (alive)\n"
            "semaphore \"y\"  value 2  owner 1 (gone)\n"
            "semaphore \"z\"  value 3  owner 300 (gone: no such slot)\n"
            "opener slots held: 0 (this listing: slot 2)\n"
            "4 lock entries, 2 of gone owners\n");
  r = expect_run(0, {"locks", f, "--format", "json"});
  EXPECT_TRUE(Contains(r.out, "{\"kind\":\"record\",\"index\":1,\"key\":\"a\",\"value\":1,\"owner\":0,\"alive\":true}"));
  EXPECT_TRUE(Contains(r.out, "{\"kind\":\"semaphore\",\"name\":\"y\",\"value\":2,\"owner\":1,\"alive\":false}"));
  EXPECT_TRUE(Contains(r.out, "\"openers\":[0],\"gone\":2}"));

  // The listing changed nothing; clearing removes the two gone owners'
  // entries (y's on the slot the clearing open gets, too).
  r = expect_run(0, {"locks", f, "--clear-gone"});
  EXPECT_EQ(r.out, "removed 2 lock entries of gone owners, 2 left\n");
  r = expect_run(0, {"locks", f});
  EXPECT_TRUE(Contains(r.out, "2 lock entries, 0 of gone owners\n"));
  EXPECT_EQ(mtstlock(&a, 1), TVX_E_HELDBYME);
  ASSERT_EQ(mclose(&a), 0);
  r = expect_run(0, {"locks", f, "--clear-gone", "--format", "json"});
  EXPECT_EQ(r.out, "{\"removed\":1,\"left\":0}\n");  // x; the record lock went at close

  expect_run(2, {"locks"});
  expect_run(2, {"locks", f, "--format", "tsv"});
  expect_run(1, {"locks", dir_.file("missing.tvx")});
}

}  // namespace
}  // namespace tvx::test
