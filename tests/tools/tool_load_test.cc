// tool_load_test.cc - the options of load: --skip-existing, --keep-going,
// --exclusive and --cache, and its summary line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

TEST_F(ToolTest, SkipExistingLeavesEntriesThatAreThere) {
  const std::string f = dir_.file("s.tvx");
  ToolRun r = expect_run(0, {"load", f, "--index", "1", "--create"}, input("a.tsv", "k1\t1\tone\nk2\t2\ttwo\n"));
  EXPECT_TRUE(Contains(r.out, "added 2 entries to index 1 (skipped 0, bad lines 0)"));
  // The same lines again, one new record value of k1 and a new key.
  const std::string again = input("b.tsv", "k1\t1\tOTHER\nk2\t2\ttwo\nk1\t7\tseven\nk3\t3\tthree\n");
  r = expect_run(0, {"load", f, "--index", "1", "--skip-existing"}, again);
  EXPECT_TRUE(Contains(r.out, "added 2 entries to index 1 (skipped 2, bad lines 0)"));
  EXPECT_EQ(dump_tsv(f, 1), "k1\t1\tone\nk1\t7\tseven\nk2\t2\ttwo\nk3\t3\tthree\n");
  // Without it the first entry that is there stops the load.
  r = expect_run(1, {"load", f, "--index", "1"}, again);
  EXPECT_TRUE(Contains(r.err, "line 1: the index holds this key and record value already (-1)"));
  // Unique keys: an entry that is there is skipped, a key that is there
  // with another record value is a bad line.
  r = expect_run(1, {"load", f, "--index", "1", "--unique", "--skip-existing", "--keep-going"},
                 input("c.tsv", "k3\t3\t\nk3\t4\t\nk4\t4\t\n"));
  EXPECT_TRUE(Contains(r.err, "line 2: the index holds this key already (-1)"));
  EXPECT_TRUE(Contains(r.out, "added 1 entry to index 1 (skipped 1, bad lines 1)"));
}

TEST_F(ToolTest, KeepGoingNamesEveryBadLineAndLoadsTheRest) {
  const std::string f = dir_.file("k.tvx");
  const ToolRun r = expect_run(1, {"load", f, "--index", "2", "--key-type", "4", "--create", "--keep-going"},
                               input("mixed.tsv", "1\t1\n70000\t2\n3\tx\n4\t4\n4\t4\n5\t5\t" +
                                                      std::string(128 * 242 + 1, 'd') + "\n6\t6\n"));
  EXPECT_TRUE(Contains(r.err, "line 2: not a whole number from -32768 to 32767: 70000"));
  EXPECT_TRUE(Contains(r.err, "line 3: the record value is not a number"));
  EXPECT_TRUE(Contains(r.err, "line 5: the index holds this key and record value already (-1)"));
  EXPECT_TRUE(Contains(r.err, "line 6: the data is too long for one entry (-2)"));
  EXPECT_TRUE(Contains(r.out, "added 3 entries to index 2 (skipped 0, bad lines 4)"));
  EXPECT_EQ(dump_tsv(f, 2), "1\t1\t\n4\t4\t\n6\t6\t\n");
}

TEST_F(ToolTest, ExclusiveLoadWithACacheOfItsOwn) {
  const std::string f = dir_.file("x.tvx");
  std::string lines, expected;
  for (int i = 0; i < 3000; i++) {
    const std::string k = "key" + std::to_string(100000 + (i * 7919) % 3000);
    lines += k + "\t" + std::to_string(i) + "\tdata" + std::to_string(i) + "\n";
  }
  ToolRun r = expect_run(0, {"load", f, "--index", "1", "--create", "--exclusive", "--cache", "64K"},
                         input("x.tsv", lines));
  EXPECT_TRUE(Contains(r.out, "added 3000 entries"));
  EXPECT_EQ(expect_run(0, {"count", f, "--index", "1"}).out, "3000\n");
  // Into an existing file, exclusively, with the cache given in bytes.
  expect_run(0, {"load", f, "--index", "1", "--exclusive", "--cache", "100000"}, input("y.tsv", "zz\t1\t\n"));
  EXPECT_EQ(expect_run(0, {"count", f, "--index", "1"}).out, "3001\n");
  // The write marker is clear again: the load finished its bracket.
  EXPECT_TRUE(Contains(expect_run(0, {"info", f}).out, "write marker      clear"));
  for (const char* bad : {"lots", "5X", "-1M", ""}) {
    r = expect_run(2, {"load", f, "--index", "1", "--cache", bad}, input("z.tsv", ""));
    EXPECT_TRUE(Contains(r.err, "--cache is a size")) << bad;
  }
}

}  // namespace
}  // namespace tvx::test
