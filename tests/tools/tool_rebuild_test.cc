// tool_rebuild_test.cc - `tarvex rebuild`, `tarvex addroot` and `tarvex
// droproot`: what they do and what they say.
#include <gtest/gtest.h>

#include <string>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

// Runs the rebuild, addroot and droproot commands on small index files built directly through the
// library, then judges them by exit code and printed text. The files hold their entries in index 1
// and leave index 2 empty, which gives addroot an index it can move. The cases expect 0 for work
// done, 1 for work that failed or was refused, and 2 for arguments that do not fit the command.
const TvxKeyDesc kKeys[] = {{1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};

class ToolRebuild : public ToolTest {
 protected:
  // A file of `n` entries in index 1, then a transaction of one more left
  // unfinished by a writer that went away.
  std::string make(int n, bool pending) {
    const std::string f = dir_.file("old.tvx");
    ControlBlock cb{};
    EXPECT_EQ(bcreate(&cb, f.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, kKeys), 0);
    EXPECT_EQ(csetfile(&cb, TVX_POLICY_MARKER), 0);
    for (int i = 0; i < n; i++) {
      std::string key = "key" + std::to_string(i);
      EXPECT_EQ(cdupadd(&cb, 1, key.data(), 0, nullptr, 0), 0);
    }
    if (!pending) {
      EXPECT_EQ(mclose(&cb), 0);
      return f;
    }
    EXPECT_EQ(transbeg(&cb, 3, nullptr), 0);
    EXPECT_EQ(cdupadd(&cb, 1, const_cast<char*>("late"), 0, nullptr, 0), 0);
    // The block is given up with the transaction still open, so "late" is in the file along with
    // the log that can undo it. Calling mclose here, as the other branch does, would not stand for
    // a writer that vanished.
    imgclose(&cb);
    return f;
  }
};

TEST_F(ToolRebuild, RebuildsAndCarriesAnUnfinishedTransaction) {
  const std::string f = make(40, true);
  const std::string n = dir_.file("new.tvx");
  const std::string said = expect_run(0, {"rebuild", f, n}).out;
  // 40 finished entries plus the pending "late" make 41. Recovering the new file then takes the
  // count to 40, which shows that the log came across in working order.
  EXPECT_NE(said.find("entries copied:   41\n"), std::string::npos) << said;
  EXPECT_NE(said.find("leaves rejected:  0 damaged"), std::string::npos) << said;
  EXPECT_NE(said.find("an unfinished transaction came across"), std::string::npos) << said;
  EXPECT_EQ(expect_run(0, {"count", n, "--index", "1"}).out, "41\n");
  EXPECT_EQ(expect_run(0, {"recover", n}).out, "rolled back an unfinished transaction\n");
  EXPECT_EQ(expect_run(0, {"count", n, "--index", "1"}).out, "40\n");
}

TEST_F(ToolRebuild, ReportsDamagedLeavesAndRefusals) {
  const std::string f = make(20, false);
  // The two bytes are stored low byte first: 0x01FF is 511, far above the 20 entries the leaf
  // really holds.
  patch(f, 1024 + 14, std::string("\xFF\x01", 2));  // the root leaf's count: 511
  const std::string said = expect_run(1, {"rebuild", f, dir_.file("new.tvx")}).out;
  EXPECT_NE(said.find("leaves rejected:  1 damaged"), std::string::npos) << said;
  expect_run(1, {"rebuild", f, dir_.file("new.tvx")});  // NEW exists
  expect_run(1, {"rebuild", dir_.file("missing.tvx"), dir_.file("other.tvx")});
  expect_run(2, {"rebuild", f});
}

TEST_F(ToolRebuild, AddrootAndDroproot) {
  const std::string f = make(5, false);
  EXPECT_EQ(expect_run(0, {"addroot", f, "--index", "2", "--tree", "7"}).out, "index 2 is on tree 7\n");
  EXPECT_EQ(expect_run(0, {"droproot", f, "--index", "2"}).out,
            "tree 7 dropped; its indexes are on the main tree\n");
  // The first droproot already put index 2 back on the main tree, so a second one has no tree to
  // drop.
  EXPECT_NE(expect_run(1, {"droproot", f, "--index", "2"}).err.find("is on the main tree"), std::string::npos);
  expect_run(1, {"addroot", f, "--index", "1", "--tree", "3"});  // index 1 holds entries
  expect_run(2, {"addroot", f, "--index", "2"});
  expect_run(2, {"addroot", f, "--index", "2", "--tree", "51"});
  expect_run(2, {"droproot", f});
  // Neither the tree changes to index 2 nor the refused commands may disturb the five entries of
  // index 1.
  EXPECT_EQ(expect_run(0, {"count", f, "--index", "1"}).out, "5\n");
}

}  // namespace
}  // namespace tvx::test
