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

// An image that a later write access passed by (the file was reopened
// without it) cannot undo the torn access: recover says so and clears the
// marker as without an image; an image that is no index file stays an error.
TEST_F(ToolRecover, GoesOnWhenTheImageIsOlderThanTheFile) {
  const std::string f = dir_.file("o.tvx"), img = dir_.file("o.img");
  ControlBlock cb{}, image{};
  ASSERT_EQ(bcreate(&cb, f.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, kKeys), 0);
  ASSERT_EQ(csetfile(&cb, TVX_POLICY_MARKER), 0);
  ASSERT_EQ(ccreate(&image, img.c_str()), 0);
  ASSERT_EQ(imageback(&cb, &image), 0);
  ASSERT_EQ(cdupadd(&cb, 1, const_cast<char*>("imaged"), 0, nullptr, 0), 0);
  ASSERT_EQ(mclose(&cb), 0);
  ASSERT_EQ(mclose(&image), 0);
  ASSERT_EQ(bopen(&cb, f.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE, kKeys), 0);
  ASSERT_EQ(csetfile(&cb, TVX_POLICY_MARKER), 0);
  ASSERT_EQ(cdupadd(&cb, 1, const_cast<char*>("later"), 0, nullptr, 0), 0);
  ASSERT_EQ(transbeg(&cb, 3, nullptr), 0);
  ASSERT_EQ(cdupadd(&cb, 1, const_cast<char*>("undone"), 0, nullptr, 0), 0);
  imgclose(&cb);
  patch(f, 1010, std::string("\xBD\x33", 2));
  const std::string junk = input("junk.img", std::string(3000, 'j'));
  expect_run(1, {"recover", f, "--image", junk});
  EXPECT_EQ(expect_run(0, {"recover", f, "--image", img}).out,
            "the image " + img + " is older than the file (a later write access completed without it): not used\n"
            "cleared the write-in-progress marker (the last write access may be torn)\n"
            "rolled back an unfinished transaction\n");
  const std::string left = dump_tsv(f, 1);
  EXPECT_NE(left.find("imaged"), std::string::npos) << left;
  EXPECT_NE(left.find("later"), std::string::npos) << left;
  EXPECT_EQ(left.find("undone"), std::string::npos) << left;
}

}  // namespace
}  // namespace tvx::test
