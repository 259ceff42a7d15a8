// tool_recover_test.cc - `tarvex recover` on a file a crashed writer left
// with a transaction log and its write marker set, and the log as
// `tarvex info` shows it.
#include <gtest/gtest.h>

#include <string>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

const TvxKeyDesc kKeys[] = {{1, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};

class ToolRecover : public ToolTest {
 protected:
  // A file whose writer began a transaction, added `n` entries and died
  // (the block given up without closing); one entry was there before.
  std::string left_behind(int n) {
    const std::string f = dir_.file("t.tvx");
    ControlBlock cb{};
    EXPECT_EQ(bcreate(&cb, f.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, kKeys), 0);
    EXPECT_EQ(csetfile(&cb, TVX_POLICY_MARKER), 0);
    EXPECT_EQ(cdupadd(&cb, 1, const_cast<char*>("base"), 0, nullptr, 0), 0);
    EXPECT_EQ(transbeg(&cb, 3, nullptr), 0);
    for (int i = 0; i < n; i++) {
      std::string key = "key" + std::to_string(i);
      EXPECT_EQ(cdupadd(&cb, 1, key.data(), 0, nullptr, 0), 0);
    }
    imgclose(&cb);
    return f;
  }
};

TEST_F(ToolRecover, RollsBackALogLeftBehind) {
  const std::string f = left_behind(3);
  const std::string info = expect_run(0, {"info", f}).out;
  EXPECT_NE(info.find("1 node, 9 entries, made by an exclusive opener"), std::string::npos) << info;
  EXPECT_NE(expect_run(0, {"info", f, "--format", "json"}).out.find("\"log_entries\":9"), std::string::npos);
  EXPECT_EQ(expect_run(0, {"recover", f}).out, "rolled back an unfinished transaction\n");
  EXPECT_EQ(expect_run(0, {"count", f, "--index", "1"}).out, "1\n");
  EXPECT_NE(expect_run(0, {"info", f}).out.find("transaction log   none, no kept log"), std::string::npos);
  EXPECT_EQ(expect_run(0, {"recover", f}).out, "nothing to recover\n");
}

TEST_F(ToolRecover, ClearsTheMarkerWithoutAnImage) {
  const std::string f = left_behind(1);
  patch(f, 1010, std::string("\xBD\x33", 2));
  expect_run(1, {"count", f, "--index", "1"});
  EXPECT_EQ(expect_run(0, {"recover", f}).out,
            "cleared the write-in-progress marker (no image: the last write access may be torn)\n"
            "rolled back an unfinished transaction\n");
  EXPECT_EQ(expect_run(0, {"count", f, "--index", "1"}).out, "1\n");
  expect_run(1, {"recover", dir_.file("missing.tvx")});
  expect_run(2, {"recover"});
}

}  // namespace
}  // namespace tvx::test
