// tool_check_test.cc - `tarvex check` and `tarvex repair`: exit codes, the
// wording of findings, the rejects file, and the index whose keys compare
// in order only with their neighbours.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

const TvxKeyDesc kStrings[] = {{1, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};

class CheckTool : public ToolTest {
 protected:
  // Index 1 with keys k10..k21 in one leaf (node 0, host order).
  std::string small_file() {
    const std::string f = dir_.file("small.tvx");
    host_file(f, kStrings, [](ControlBlock* cb) {
      for (int i = 10; i < 22; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "k%d", i);
        EXPECT_EQ(cdupadd(cb, 1, key, static_cast<uint32_t>(i), const_cast<char*>("v"), 1), 0);
      }
    });
    return f;
  }
  // The entries of node 0 put in the opposite order.
  void reverse_root_leaf(const std::string& f) {
    std::string bytes = read_file(f);
    const size_t node = 1024;
    uint16_t count;
    std::memcpy(&count, &bytes[node + 14], 2);
    std::vector<std::string> entries;
    size_t off = node + 18;
    for (int i = 0; i < count; ++i) {
      const size_t len = static_cast<uint8_t>(bytes[off]) + 1u;
      entries.insert(entries.begin(), bytes.substr(off, len));
      off += len;
    }
    std::string area;
    for (const std::string& e : entries) area += e;
    bytes.replace(node + 18, area.size(), area);
    write_file(f, bytes);
  }
};

TEST_F(CheckTool, ASoundFileIsSoundAndTheRepairTakesNothing) {
  const std::string f = small_file();
  ToolRun r = expect_run(0, {"check", f});
  EXPECT_EQ(r.out, f + ": sound\n");
  const std::string before = read_file(f);
  r = expect_run(0, {"repair", f});
  EXPECT_EQ(r.out, f + ": 0 entries rejected\n");
  EXPECT_EQ(read_file(f).substr(4), before.substr(4)) << "only the update counter moves";
}

TEST_F(CheckTool, FindingsAreNamedWithTheirNodeAndTheRepairKeepsTheRejects) {
  const std::string f = small_file(), rejects = dir_.file("rejects.tvx");
  reverse_root_leaf(f);
  const std::string damaged = read_file(f);
  ToolRun r = expect_run(1, {"check", f});
  EXPECT_TRUE(Contains(r.out, f + ": node 0: entries out of order, or outside the bounds of the separators above (-208)\n"));
  EXPECT_TRUE(Contains(r.out, f + ": leaves 0: 11 entries out of order or of broken fragment chains"));
  // The walk of index 1 meets the same damage as a search would.
  EXPECT_TRUE(Contains(r.out, f + ": index 1: the entry with key \"k21\" and rcval 21 cannot be found by its key"));
  EXPECT_TRUE(Contains(r.out, f + ": 3 findings\n"));
  EXPECT_EQ(read_file(f), damaged) << "check changes nothing";

  r = expect_run(0, {"repair", f, "--rejects", rejects});
  EXPECT_EQ(r.out, f + ": 11 entries rejected from 1 leaves (kept in " + rejects + ")\n");
  expect_run(0, {"check", f});
  EXPECT_EQ(dump_tsv(f, 1), "k21\t21\tv\n");
  EXPECT_EQ(expect_run(0, {"count", rejects, "--index", "1"}).out, "11\n");
  // The rejects file is never written over.
  r = expect_run(2, {"repair", f, "--rejects", rejects});
  EXPECT_TRUE(Contains(r.err, "the file already exists (-29)"));
}

TEST_F(CheckTool, DamageTheRepairCannotMendIsLeftForARebuild) {
  const std::string f = small_file();
  patch(f, 1024 + 16, std::string("\x10\x00", 2));  // free 16: entries past the used bytes
  ToolRun r = expect_run(1, {"check", f});
  EXPECT_TRUE(Contains(r.out, "node 0: an entry or its key runs past the node's used bytes"));
  r = expect_run(1, {"repair", f});
  EXPECT_TRUE(Contains(r.out, "0 entries rejected"));
  EXPECT_TRUE(Contains(r.out, "damage the repair does not mend is left: node 0:"));
  EXPECT_TRUE(Contains(r.out, "tarvex rebuild"));
}

// Keys of type 3 that lie 2^31 or more apart: each compares in order with
// its neighbours, so the library's checks pass, but -1500000000 sorts
// before the index's first key 0 and searches miss entries.
TEST_F(CheckTool, KeysInOrderOnlyWithTheirNeighboursAreReported) {
  const std::string f = dir_.file("wrapped.tvx");
  static const TvxKeyDesc desc[] = {{1, TVX_KEY_LONGDIFF, nullptr}, {0, 0, nullptr}};
  host_file(f, desc, [](ControlBlock* cb) {
    uint32_t r = 0;
    for (int32_t k : {0, 1000000000, -1500000000, 500000000}) EXPECT_EQ(cdupadd(cb, 1, &k, r++, nullptr, 0), 0);
  });
  ControlBlock cb;
  ASSERT_EQ(bopen(&cb, f.c_str(), 'E', TVX_ACCESS_READ, desc), 0);
  EXPECT_EQ(bcheck(&cb), 0);
  ASSERT_EQ(mclose(&cb), 0);
  const ToolRun r = expect_run(1, {"check", f});
  EXPECT_TRUE(Contains(r.out, f + ": index 1: entry 3 (key -1500000000, rcval 2) is out of order against the first key 0"));
  EXPECT_TRUE(Contains(r.out, f + ": 1 finding\n"));
}

TEST_F(CheckTool, FilesThatCannotBeCheckedExitWith2) {
  ToolRun r = expect_run(2, {"check", dir_.file("none.tvx")});
  EXPECT_TRUE(Contains(r.err, "none.tvx"));
  write_file(dir_.file("text.tvx"), std::string(3000, 'x'));
  expect_run(2, {"check", dir_.file("text.tvx")});
  expect_run(2, {"repair", dir_.file("text.tvx")});
  expect_run(2, {"check"});
  expect_run(2, {"repair", "a", "b"});
}

}  // namespace
}  // namespace tvx::test
