// tool_convert_test.cc - `tarvex convert` on earlier-format files: the
// summary, the entries in the new file, damage and refused names.
#include <gtest/gtest.h>

#include <string>

#include "maint/old_format_writer.h"
#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

class ToolConvert : public ToolTest {
 protected:
  // Index 1: "a" with data and "b"; a lock entry; with `damaged` an entry
  // of index 0 as well.
  std::string old_file(bool damaged) {
    OldFile f(12);
    OldNode& n = f.leaf();
    n.add(old_entry(1, "a", 1, 0x80, "data"));
    n.add(old_entry(50, "lock", 1));
    if (damaged) n.add(old_entry(0, "bad", 1));
    f.branch(1);
    f.leaf().add(old_entry(1, "b", 2));
    const std::string path = dir_.file(damaged ? "damaged.dat" : "old.dat");
    EXPECT_TRUE(f.write(path));
    return path;
  }
};

TEST_F(ToolConvert, ConvertsAndSaysWhat) {
  const std::string old = old_file(false), fresh = dir_.file("new.tvx");
  const ToolRun r = expect_run(0, {"convert", old, fresh});
  EXPECT_EQ(r.out, old + " -> " + fresh + ": 2 entries converted, 0 refused (damaged), 1 skipped (lock entries)\n");
  EXPECT_EQ(dump_tsv(fresh, 1), "a\t1\tdata\nb\t2\t\n");
}

TEST_F(ToolConvert, DamageIsLeftOutAndReported) {
  const std::string old = old_file(true), fresh = dir_.file("new.tvx");
  const ToolRun r = expect_run(1, {"convert", old, fresh});
  EXPECT_TRUE(Contains(r.out, "2 entries converted, 1 refused (damaged)"));
  EXPECT_TRUE(Contains(r.err, "left out"));
  EXPECT_TRUE(Contains(r.err, "(-30)"));
  EXPECT_EQ(dump_tsv(fresh, 1), "a\t1\tdata\nb\t2\t\n");
}

TEST_F(ToolConvert, RefusedNames) {
  const std::string old = old_file(false), fresh = dir_.file("new.tvx");
  expect_run(0, {"convert", old, fresh});
  EXPECT_TRUE(Contains(expect_run(1, {"convert", old, fresh}).err, "cannot create the new file"));
  EXPECT_TRUE(Contains(expect_run(1, {"convert", dir_.file("none.dat"), dir_.file("x.tvx")}).err, "(-10)"));
  expect_run(2, {"convert", old});
}

}  // namespace
}  // namespace tvx::test
