// zvutil_test.cc - the stand-in host storage library on its own: streams as
// files in a container folder, exclusive opens, IStream-like seek/read/write,
// and a name mapping that never leaves the container.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "zvutil.h"

namespace fs = std::filesystem;

namespace {

// Drives the ZVStorage_* calls against a real container folder, which the fixture sets up under a
// temporary root before each test. Tests get streams through the fixture's create() and open(),
// move bytes with write_all() and read_from(), and close through the fixture, so a handle left
// behind by a failed assertion is still closed in TearDown(). The container and the structured
// storage switch belong to the whole process rather than to a handle, so TearDown() resets both.
// One test starts `tvx_child` to check exclusive opens from a second process.
std::string write_all(uint32_t h, const std::string& data) {
  uint32_t done = 0;
  int rc = ZVStorage_StreamWrite(h, data.data(), static_cast<uint32_t>(data.size()), &done);
  if (rc != 0) return "write failed";
  if (done != data.size()) return "short write";
  return "";
}

// Seeks from the start, with the position split into a low and a high half, then reads at most
// `len` bytes. The result is cut to the count really read, so reading near the end gives a shorter
// or empty string, while a failed read gives a text that no test expects. The stream's position
// moves.
std::string read_from(uint32_t h, uint64_t pos, uint32_t len) {
  uint64_t np = 0;
  ZVStorage_StreamSeek(h, 0, static_cast<uint32_t>(pos), static_cast<uint32_t>(pos >> 32), &np);
  std::string buf(len, '\0');
  uint32_t got = 0;
  if (ZVStorage_StreamRead(h, buf.data(), len, &got) != 0) return "<read failed>";
  buf.resize(got);
  return buf;
}

// Every regular file below `dir`, recursively.
std::vector<fs::path> files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

class ZvUtil : public testing::Test {
 protected:
  // The container lies one level below `root_`, so a test can also see files that land beside it.
  // A failed assertion here keeps the test body from running, but TearDown() still runs.
  void SetUp() override {
    root_ = tmp_.path();
    container_ = root_ / "container";
    ASSERT_EQ(ZVStorage_SetContainer(container_.string().c_str()), 0);
  }
  void TearDown() override {
    // Streams go first, while their container is still set; `tmp_` is destroyed only after
    // TearDown().
    for (uint32_t h : open_) ZVStorage_StreamClose(h);
    ZVStorage_SetContainer(nullptr);
    ZVStorage_SetUseStructuredStorage(0);
  }
  uint32_t create(const char* name) {
    uint32_t h = ZVStorage_StreamCreate(name, ZV_MODE_CREATE);
    // 0 means refused and is not a handle, so only real handles are kept for TearDown().
    if (h != 0) open_.push_back(h);
    return h;
  }
  uint32_t open(const char* name) {
    uint32_t h = ZVStorage_StreamOpen(name, ZV_MODE_OPEN);
    if (h != 0) open_.push_back(h);
    return h;
  }
  // Expects the close to succeed and forgets the handle, so that TearDown() does not close it
  // twice. A handle that was never put in `open_` is closed all the same.
  void close(uint32_t h) {
    EXPECT_EQ(ZVStorage_StreamClose(h), 0);
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (*it == h) {
        open_.erase(it);
        break;
      }
  }

  tvx::test::TempDir tmp_;
  fs::path root_;
  fs::path container_;
  // Handles still to be closed by TearDown().
  std::vector<uint32_t> open_;
};

TEST_F(ZvUtil, AnswerIsWhatWasSet) {
  ZVStorage_SetUseStructuredStorage(1);
  EXPECT_EQ(ZVStorage_UseStructuredStorage(), 1);
  ZVStorage_SetUseStructuredStorage(0);
  EXPECT_EQ(ZVStorage_UseStructuredStorage(), 0);
}

TEST_F(ZvUtil, RoundTripSurvivesCloseAndNamesFoldCase) {
  uint32_t h = create("Data.WIX");
  ASSERT_NE(h, 0u);
  EXPECT_NE(h, 0xFFFFFFFFu);
  ASSERT_EQ(write_all(h, "hello, stream"), "");
  EXPECT_EQ(ZVStorage_StreamCommit(h), 0);
  close(h);

  uint32_t g = open("dATA.wix");
  ASSERT_NE(g, 0u);
  EXPECT_EQ(read_from(g, 0, 100), "hello, stream");  // a read at the end is short, not a failure
  EXPECT_EQ(read_from(g, 7, 6), "stream");
  EXPECT_EQ(read_from(g, 500, 4), "");
  close(g);
}

TEST_F(ZvUtil, OpenNeedsAnExistingStreamAndCreateReplacesIt) {
  EXPECT_EQ(open("missing.wix"), 0u);
  uint32_t h = create("r.wdt");
  ASSERT_NE(h, 0u);
  ASSERT_EQ(write_all(h, "old contents"), "");
  close(h);

  // Another spelling of the same name must reach the same stream, so this create replaces "old
  // contents" with an empty stream.
  h = create("R.WDT");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(read_from(h, 0, 100), "");
  close(h);
}

TEST_F(ZvUtil, OpenStreamsAreExclusive) {
  uint32_t h = create("x.hcx");
  ASSERT_NE(h, 0u);
  ASSERT_EQ(write_all(h, "kept"), "");
  EXPECT_EQ(open("x.hcx"), 0u);
  EXPECT_EQ(open("X.HCX"), 0u);
  EXPECT_EQ(create("x.hcx"), 0u);  // no replacing under the opener
  // The refused create must not have emptied the stream before it noticed the opener.
  EXPECT_EQ(read_from(h, 0, 10), "kept");
  close(h);

  uint32_t g = open("x.hcx");
  ASSERT_NE(g, 0u);
  EXPECT_EQ(read_from(g, 0, 10), "kept");
  close(g);
}

TEST_F(ZvUtil, OpenStreamsAreExclusiveAcrossProcesses) {
  const std::string box = container_.string();
  uint32_t h = create("p.wix");
  ASSERT_NE(h, 0u);
  ASSERT_EQ(write_all(h, "mine"), "");
  // The child's exit code carries the answer: 1 for a refused open, 0 for one that succeeded and
  // was closed again.
  EXPECT_EQ(tvx::test::run_child({"zv_open", box, "P.WIX"}), 1);
  close(h);
  EXPECT_EQ(tvx::test::run_child({"zv_open", box, "p.wix"}), 0);

  // While another process holds it, it can be neither opened nor replaced here.
  const std::string held = (root_ / "held").string(), release = (root_ / "release").string();
  tvx::test::ChildProcess child({"zv_open", box, "p.wix", held, release});
  // The child touches `held` only after its open succeeded, so the refusals below cannot run too
  // early.
  ASSERT_TRUE(tvx::test::wait_for_file(held));
  EXPECT_EQ(open("p.wix"), 0u);
  EXPECT_EQ(create("p.wix"), 0u);
  tvx::test::touch(release);
  // The child closes its stream before it exits, so after this wait the name is free again.
  EXPECT_EQ(child.wait(), 0);
  uint32_t g = open("p.wix");
  ASSERT_NE(g, 0u);
  EXPECT_EQ(read_from(g, 0, 10), "mine");
  close(g);
}

TEST_F(ZvUtil, HandlesAreDistinctNonzeroAndDieAtClose) {
  uint32_t a = create("a.wix"), b = create("b.wix");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, 0xFFFFFFFFu);
  EXPECT_NE(b, 0xFFFFFFFFu);
  close(a);
  // Starts at a nonzero value to prove that the failing read sets the count to 0 itself.
  uint32_t done = 7;
  char c = 0;
  EXPECT_NE(ZVStorage_StreamRead(a, &c, 1, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_NE(ZVStorage_StreamWrite(a, &c, 1, &done), 0);
  EXPECT_NE(ZVStorage_StreamCommit(a), 0);
  EXPECT_NE(ZVStorage_StreamClose(a), 0);
  EXPECT_NE(ZVStorage_StreamSeek(a, 0, 0, 0, nullptr), 0);
  EXPECT_NE(ZVStorage_StreamClose(0), 0);
}

TEST_F(ZvUtil, ModesAreChecked) {
  EXPECT_EQ(ZVStorage_StreamOpen("m.wix", ZV_MODE_CREATE), 0u);  // opening never creates
  EXPECT_EQ(ZVStorage_StreamCreate("m.wix", 0x1002), 0u);        // sharing must be exclusive
  EXPECT_EQ(ZVStorage_StreamCreate("m.wix", ZV_MODE_CREATE | 0x10000), 0u);
  EXPECT_EQ(ZVStorage_StreamCreate("", ZV_MODE_CREATE), 0u);
  EXPECT_EQ(ZVStorage_StreamCreate(nullptr, ZV_MODE_CREATE), 0u);
  EXPECT_EQ(ZVStorage_StreamOpen(nullptr, ZV_MODE_OPEN), 0u);

  // Without the create bit a create refuses an existing stream.
  uint32_t h = ZVStorage_StreamCreate("m.wix", 0x12);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(write_all(h, "abc"), "");
  close(h);
  EXPECT_EQ(ZVStorage_StreamCreate("m.wix", 0x12), 0u);

  // Read-only access refuses writes.
  h = ZVStorage_StreamOpen("m.wix", 0x10);
  ASSERT_NE(h, 0u);
  // Opened directly because the fixture's open() has a fixed mode, so it is recorded by hand.
  open_.push_back(h);
  uint32_t done = 0;
  EXPECT_NE(ZVStorage_StreamWrite(h, "x", 1, &done), 0);
  EXPECT_EQ(read_from(h, 0, 3), "abc");
  close(h);
}

TEST_F(ZvUtil, SeekOrigins) {
  uint32_t h = create("s.wix");
  ASSERT_NE(h, 0u);
  ASSERT_EQ(write_all(h, "0123456789"), "");
  uint64_t np = 0;
  // Origins are 0 for the start, 1 for the current position and 2 for the end. The offset is a
  // signed 64-bit value in two halves, low first, so -1 is 0xFFFFFFFF twice: 3, then 3 + 2 = 5,
  // then 5 - 1 = 4.
  EXPECT_EQ(ZVStorage_StreamSeek(h, 0, 3, 0, &np), 0);
  EXPECT_EQ(np, 3u);
  EXPECT_EQ(ZVStorage_StreamSeek(h, 1, 2, 0, &np), 0);
  EXPECT_EQ(np, 5u);
  EXPECT_EQ(ZVStorage_StreamSeek(h, 1, static_cast<uint32_t>(-1), 0xFFFFFFFFu, &np), 0);  // -1
  EXPECT_EQ(np, 4u);
  EXPECT_EQ(ZVStorage_StreamSeek(h, 2, 0, 0, &np), 0);
  EXPECT_EQ(np, 10u);
  // 10 - 3 = 7; the refused seek below would give 7 - 8 = -1.
  EXPECT_EQ(ZVStorage_StreamSeek(h, 2, static_cast<uint32_t>(-3), 0xFFFFFFFFu, &np), 0);
  EXPECT_EQ(np, 7u);
  // Before the start: refused, and the position stays.
  EXPECT_NE(ZVStorage_StreamSeek(h, 1, static_cast<uint32_t>(-8), 0xFFFFFFFFu, &np), 0);
  EXPECT_EQ(np, 7u);
  EXPECT_NE(ZVStorage_StreamSeek(h, 3, 0, 0, &np), 0);
  EXPECT_EQ(read_from(h, 7, 3), "789");

  // The high half counts: past 4 GiB is a position of its own (a read there is empty).
  EXPECT_EQ(ZVStorage_StreamSeek(h, 0, 1, 1, &np), 0);
  EXPECT_EQ(np, 0x100000001ull);
  char c;
  uint32_t got = 9;
  EXPECT_EQ(ZVStorage_StreamRead(h, &c, 1, &got), 0);
  EXPECT_EQ(got, 0u);

  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(ZVStorage_StreamSeek(h, 0, 12, 0, &np), 0);
  ASSERT_EQ(write_all(h, "Z"), "");
  // The 10 bytes end at position 10, so 10 and 11 are the gap and "Z" is at 12: asking for 10
  // bytes from 9 gives 4. The explicit length keeps the string from ending at its first zero byte.
  EXPECT_EQ(read_from(h, 9, 10), std::string("9\0\0Z", 4));
  close(h);
}

TEST_F(ZvUtil, NamesNeverLeaveTheContainer) {
  const std::vector<std::string> names = {
      "../escape.wix",   "../../escape2.wix", "/abs/olute.wix", "sub/dir/x.wix",  "..\\win.wix",
      "C:\\dir\\y.wix",  "c:z.wix",           "..",             ".",              "con",
      "nul.wix",         "trailing.",         "a b%c*?<>|\".wix", "\x01\xff.wix", std::string(300, 'L') + ".wix",
      std::string(300, 'L') + ".wdt",
  };
  // All streams stay open together, so two names that led to the same file would make the second
  // create fail. The two long names differ only in their extension.
  std::vector<uint32_t> hs;
  for (const std::string& n : names) {
    uint32_t h = create(n.c_str());
    ASSERT_NE(h, 0u) << n;
    // Each stream holds its own name, which shows below whether a reopened name found the right
    // one.
    ASSERT_EQ(write_all(h, n), "") << n;
    hs.push_back(h);
  }
  for (uint32_t h : hs) close(h);

  // Every stream is one plain file directly inside the container, and
  // nothing appeared beside it.
  std::vector<fs::path> inside = files_below(container_);
  EXPECT_EQ(inside.size(), names.size());
  for (const fs::path& p : inside) EXPECT_EQ(p.parent_path(), container_) << p;
  // The walk from `root_` includes the container, so an equal count means no file lies outside it.
  std::vector<fs::path> all = files_below(root_);
  EXPECT_EQ(all.size(), names.size());
  EXPECT_FALSE(fs::exists(root_ / "escape.wix"));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape2.wix"));

  // Each name reaches its own stream again.
  for (const std::string& n : names) {
    uint32_t h = open(n.c_str());
    ASSERT_NE(h, 0u) << n;
    EXPECT_EQ(read_from(h, 0, 1000), n);
    close(h);
  }
}

TEST_F(ZvUtil, DefaultContainerIsMadeInTheCurrentFolderWhenNeeded) {
  fs::path before = fs::current_path();
  // The current folder belongs to the whole process and is put back at the end; the checks between
  // are EXPECTs so that a failure does not skip that.
  fs::current_path(root_);
  ZVStorage_SetContainer(nullptr);
  // Choosing the default makes no folder yet; the first create does.
  EXPECT_FALSE(fs::exists(root_ / "zvstorage"));
  uint32_t h = create("d.wix");
  EXPECT_NE(h, 0u);
  if (h != 0) close(h);
  EXPECT_TRUE(fs::is_directory(root_ / "zvstorage"));
  EXPECT_EQ(files_below(root_ / "zvstorage").size(), 1u);
  fs::current_path(before);
}

TEST_F(ZvUtil, SetContainerMakesTheFolder) {
  fs::path deep = root_ / "a" / "b";
  EXPECT_EQ(ZVStorage_SetContainer(deep.string().c_str()), 0);
  EXPECT_TRUE(fs::is_directory(deep));
  // A plain file where the folder should be: refused.
  fs::path blocker = root_ / "file";
  { FILE* f = std::fopen(blocker.string().c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_NE(ZVStorage_SetContainer(blocker.string().c_str()), 0);
  // After the refusal streams cannot be created, not even in the folder set before.
  EXPECT_EQ(ZVStorage_StreamCreate("x.wix", ZV_MODE_CREATE), 0u);
}

}  // namespace
