// Reads of native files served from read-only views: the same bytes and
// codes as a read through the Env at every position (window edges, the
// file's end, past it, past 2 GiB), a file that grows (through this
// process and another), the cap on what is mapped, an Env that offers no
// views or refuses them, views given back at close, files on another
// machine never mapped, and a page of a view that can no longer be read
// (the file cut short by another process) failing the read as the Env
// would, not the process.  Small windows
// (64 KiB) reach the edges with small files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mapped_pattern.h"
#include "storage/env.h"
#include "storage/file_access.h"
#include "storage/mapped_reads.h"
#include "support/fault_env.h"
#include "support/process.h"
#include "tarvex.h"

namespace {

using tvx::kNoHandle;
using tvx::MappedLimits;
using tvx::OsHandle;

constexpr uint32_t kWindow = 64u << 10;

// A closed block for a shared open.
ControlBlock closed_block() {
  ControlBlock cb{};
  cb.fhandle = kNoHandle;
  cb.openmode = 'S';
  return cb;
}

using tvx::test::pattern_bytes;

// Forwards to the platform's Env; its views can be refused, and the
// requests for them are counted.
class ViewEnv final : public tvx::Env {
 public:
  bool refuse = false;
  int asked = 0;

  OsHandle create_new(const char* n, uint32_t* e) override { return os()->create_new(n, e); }
  OsHandle open_existing(const char* n, bool w, unsigned s, uint32_t* e) override {
    return os()->open_existing(n, w, s, e);
  }
  bool close(OsHandle h) override { return os()->close(h); }
  bool seek(OsHandle h, uint32_t p) override { return os()->seek(h, p); }
  bool read(OsHandle h, void* b, uint32_t l, uint32_t* d) override { return os()->read(h, b, l, d); }
  bool write(OsHandle h, const void* b, uint32_t l, uint32_t* d) override { return os()->write(h, b, l, d); }
  bool flush(OsHandle h) override { return os()->flush(h); }
  bool lock(OsHandle h, uint32_t o, uint32_t l) override { return os()->lock(h, o, l); }
  bool lock_wait(OsHandle h, uint32_t o, uint32_t l) override { return os()->lock_wait(h, o, l); }
  bool unlock(OsHandle h, uint32_t o, uint32_t l) override { return os()->unlock(h, o, l); }
  bool test_lock(OsHandle h, uint32_t o, uint32_t l) override { return os()->test_lock(h, o, l); }
  void yield() override { os()->yield(); }
  void pause(uint32_t us) override { os()->pause(us); }
  bool file_id(OsHandle h, uint64_t* v, uint64_t* i) override { return os()->file_id(h, v, i); }
  bool remove(const char* n) override { return os()->remove(n); }
  void* load_library(const char* n) override { return os()->load_library(n); }
  void* find_symbol(void* l, const char* s) override { return os()->find_symbol(l, s); }
  bool file_size(OsHandle h, uint64_t* s) override { return os()->file_size(h, s); }
  const void* map_view(OsHandle h, uint32_t o, uint32_t l) override {
    ++asked;
    return refuse ? nullptr : os()->map_view(h, o, l);
  }
  void unmap_view(const void* v, uint32_t l) override { os()->unmap_view(v, l); }

 private:
  static tvx::Env* os() { return tvx::os_env(); }
};

class MappedReads : public testing::Test {
 protected:
  void SetUp() override { saved_ = tvx::set_mapped_limits(MappedLimits{kWindow, 3 * kWindow}); }
  void TearDown() override {
    for (ControlBlock* cb : {&a_, &b_})
      if (cb->fhandle != kNoHandle) tvx::fa_close(cb);
    tvx::set_mapped_limits(saved_);
  }

  // A new file of `size` pattern bytes, left open (shared, read-write) in `cb`.
  void make(ControlBlock* cb, uint32_t size) {
    ASSERT_NE(tvx::fa_create_new(cb, path_.c_str()), kNoHandle);
    append(cb, 0, size);
    ASSERT_EQ(tvx::fa_close(cb), 0);
    ASSERT_NE(tvx::fa_open_shared(cb, path_.c_str(), 2), kNoHandle);
  }

  void append(ControlBlock* cb, uint32_t from, uint32_t to, uint8_t salt = 0) {
    std::vector<uint8_t> v = pattern_bytes(from, to - from, salt);
    ASSERT_EQ(tvx::fa_write_at(cb, from, 0, 0, v.data(), to - from), 0);
  }

  // Reads through the block and checks the code and, on success, the bytes.
  void expect_read(ControlBlock* cb, uint32_t pos, uint32_t len, int want, uint8_t salt = 0) {
    SCOPED_TRACE("read of " + std::to_string(len) + " at " + std::to_string(pos));
    std::vector<uint8_t> got(len, 0xEE);
    EXPECT_EQ(tvx::fa_read_at(cb, pos, 0, 0, got.data(), len), want);
    if (want == 0) {
      EXPECT_EQ(got, pattern_bytes(pos, len, salt));
    }
  }

  uint64_t served() const { return tvx::mapped_stats().served; }

  tvx::test::TempDir dir_;
  std::string path_ = dir_.file("mapped.dat");
  ControlBlock a_ = closed_block(), b_ = closed_block();
  MappedLimits saved_{};
};

TEST_F(MappedReads, SameBytesAndCodesAsTheEnvAtEveryPosition) {
  const uint32_t size = 5 * kWindow + 3000;
  make(&a_, size);
  struct Case {
    uint32_t pos, len;
    int rc;
    bool from_view;
  } const cases[] = {
      {0, 1024, 0, true},                             // the header
      {1024, 2048, 0, true},                          // node 0
      {kWindow - 1024, 2048, 0, true},                // a node across a window edge
      {2 * kWindow - 4096, 4096, 0, true},            // the longest read a view serves
      {3 * kWindow, 8192, 0, false},                  // longer: through the Env
      {size - 2048, 2048, 0, true},                   // the last bytes
      {size - 1000, 2048, TVX_E_SHORTREAD, false},    // across the end
      {size + 4096, 2048, TVX_E_SHORTREAD, false},    // beyond the end
      {0x80000000u, 2048, TVX_E_HEADER, false},       // no seek reaches it
      {0x7FFFF800u, 2048, TVX_E_SHORTREAD, false},    // the last node below 2 GiB
  };
  for (int round = 0; round < 2; ++round) {  // views made, then views in place
    for (const Case& c : cases) {
      const uint64_t before = served();
      expect_read(&a_, c.pos, c.len, c.rc);
      EXPECT_EQ(served() - before, c.from_view ? 1u : 0u) << "at " << c.pos;
    }
  }
  // Three windows were mapped (the first two and the short last one), all
  // under the cap.
  EXPECT_LE(tvx::mapped_stats().bytes, 3 * kWindow);
  EXPECT_EQ(tvx::mapped_stats().views, 3u);
}

TEST_F(MappedReads, GrowthAndWritesOfThisProcessAreSeen) {
  make(&a_, kWindow + 20000);
  ASSERT_NE(tvx::fa_open_shared(&b_, path_.c_str(), 2), kNoHandle);
  expect_read(&a_, kWindow + 10000, 2048, 0);  // window 1 mapped short
  // Grown a little through another handle: not yet worth a new view, read
  // through the Env.
  append(&b_, kWindow + 20000, kWindow + 40000);
  uint64_t before = served();
  expect_read(&a_, kWindow + 30000, 2048, 0);
  EXPECT_EQ(served(), before);
  // Grown past the window: mapped again, served from the view.
  append(&b_, kWindow + 40000, 3 * kWindow);
  before = served();
  expect_read(&a_, 2 * kWindow - 1024, 2048, 0);
  expect_read(&a_, kWindow + 30000, 2048, 0);
  EXPECT_EQ(served(), before + 2);
  // A rewrite of mapped bytes shows at once.
  append(&b_, 1024, 3072, 0x5A);
  expect_read(&a_, 1024, 2048, 0, 0x5A);  // maps window 0...
  append(&b_, 1024, 3072, 0x77);
  expect_read(&a_, 1024, 2048, 0, 0x77);  // ...and reads the new bytes from it
}

TEST_F(MappedReads, ChangesOfAnotherProcessAreSeen) {
  make(&a_, 2 * kWindow);
  expect_read(&a_, 5000, 2048, 0);
  // The child rewrites bytes this process has mapped and grows the file
  // by a window.
  ASSERT_EQ(tvx::test::run_child({"map_write", path_, "4096", std::to_string(3 * kWindow), "99"}), 0);
  const uint64_t before = served();
  expect_read(&a_, 5000, 2048, 0, 99);
  expect_read(&a_, 2 * kWindow + 5000, 2048, 0, 99);
  EXPECT_EQ(served(), before + 2);
}

TEST_F(MappedReads, ATestEnvSeesEveryReadItMayFail) {
  make(&a_, 2 * kWindow);
  expect_read(&a_, 4096, 2048, 0);  // a view of window 0 through the platform's Env
  {
    tvx::test::FaultEnv fault;
    tvx::test::ScopedEnv use(&fault);
    const uint64_t before = served();
    expect_read(&a_, 4096, 2048, 0);
    fault.fail_at(tvx::test::EnvOp::kRead, 1);
    expect_read(&a_, 4096, 2048, TVX_E_HEADER);
    expect_read(&a_, kWindow + 4096, 2048, 0);
    EXPECT_EQ(served(), before);
  }
  const uint64_t before = served();
  expect_read(&a_, 4096, 2048, 0);
  EXPECT_EQ(served(), before + 1);
}

TEST_F(MappedReads, RefusedViewsAndATightCapFallBackToTheEnv) {
  ViewEnv views;
  tvx::test::ScopedEnv use(&views);
  make(&a_, 2 * kWindow);
  views.refuse = true;
  for (int i = 0; i < 3; ++i) expect_read(&a_, 4096 + 2048u * i, 2048, 0);
  EXPECT_EQ(views.asked, 1);  // a refusal is not asked again while the file keeps its length
  EXPECT_EQ(tvx::mapped_stats().views, 0u);

  // A cap below one window maps nothing.
  ASSERT_EQ(tvx::fa_close(&a_), 0);
  tvx::set_mapped_limits(MappedLimits{kWindow, kWindow / 2});
  views.refuse = false;
  ASSERT_NE(tvx::fa_open_shared(&a_, path_.c_str(), 2), kNoHandle);
  const uint64_t before = served();
  expect_read(&a_, 4096, 2048, 0);
  expect_read(&a_, kWindow + 4096, 2048, 0);
  EXPECT_EQ(served(), before);
  EXPECT_EQ(tvx::mapped_stats().views, 0u);
}

TEST_F(MappedReads, CloseGivesTheViewsBack) {
  make(&a_, 3 * kWindow);
  // Two views fit under the cap of three windows (each reaches 4 KiB into
  // the next window).
  for (uint32_t w = 0; w < 3; ++w) expect_read(&a_, w * kWindow + 100, 2048, 0);
  EXPECT_EQ(tvx::mapped_stats().views, 2u);
  ASSERT_EQ(tvx::fa_close(&a_), 0);
  EXPECT_EQ(tvx::mapped_stats().views, 0u);
  EXPECT_EQ(tvx::mapped_stats().bytes, 0u);
  // Nothing of the handle lives on: an exclusive open and a delete succeed.
  ASSERT_NE(tvx::fa_open_exclusive(&a_, path_.c_str(), 2), kNoHandle);
  ASSERT_EQ(tvx::fa_close(&a_), 0);
  EXPECT_TRUE(tvx::remove_native_file(path_.c_str()));
}

// Reports the file behind one handle as remote; counts the questions.
struct RemoteFor {
  static inline OsHandle remote = kNoHandle;
  static inline int asked = 0;
  static bool probe(OsHandle h) {
    ++asked;
    return h == remote;
  }
};

TEST_F(MappedReads, FilesOnAnotherMachineAreReadThroughTheEnv) {
  make(&a_, 2 * kWindow);
  ASSERT_NE(tvx::fa_open_shared(&b_, path_.c_str(), 2), kNoHandle);
  RemoteFor::remote = a_.fhandle;
  RemoteFor::asked = 0;
  const tvx::RemoteProbe saved = tvx::set_remote_probe(&RemoteFor::probe);
  uint64_t before = served();
  for (uint32_t pos : {4096u, kWindow + 4096u, 100u}) expect_read(&a_, pos, 2048, 0);
  EXPECT_EQ(served(), before);
  EXPECT_EQ(tvx::mapped_stats().views, 0u);
  // The other handle of the same file is local: its reads use views.
  for (uint32_t pos : {4096u, kWindow + 4096u}) expect_read(&b_, pos, 2048, 0);
  EXPECT_EQ(served(), before + 2);
  // Writes through the local handle show in the remote one's reads.
  append(&b_, 4096, 6144, 0x33);
  expect_read(&a_, 4096, 2048, 0, 0x33);
  EXPECT_EQ(RemoteFor::asked, 2);  // once per handle
  tvx::set_remote_probe(saved);
}

TEST_F(MappedReads, APageThatCannotBeReadFailsTheReadNotTheProcess) {
  const uint32_t size = 3 * kWindow;
  make(&a_, size);
  const uint32_t far = 2 * kWindow + 5000;
  expect_read(&a_, far, 2048, 0);
  expect_read(&a_, 5000, 2048, 0);
  ASSERT_GT(tvx::mapped_stats().views, 0u);
  // Another process cuts the file to half a window behind the views.
  const int cut = tvx::test::run_child({"map_truncate", path_, std::to_string(kWindow / 2)});
  if (cut == 5) {
    // The system keeps mapped files whole (Windows): nothing was lost.
    expect_read(&a_, far, 2048, 0);
    return;
  }
  ASSERT_EQ(cut, 0);
  const uint64_t before = served();
  expect_read(&a_, far, 2048, TVX_E_SHORTREAD);  // what the Env's read gives
  EXPECT_EQ(tvx::mapped_stats().views, 0u);      // the file's views given back
  expect_read(&a_, 5000, 2048, 0);               // bytes still there: through the Env
  expect_read(&a_, kWindow, 2048, TVX_E_SHORTREAD);
  EXPECT_EQ(served(), before);
  // A new handle of the file is mapped again.
  ASSERT_EQ(tvx::fa_close(&a_), 0);
  ASSERT_NE(tvx::fa_open_shared(&a_, path_.c_str(), 2), kNoHandle);
  expect_read(&a_, 5000, 2048, 0);
  EXPECT_EQ(served(), before + 1);
}

#if !defined(_WIN32)
TEST_F(MappedReads, OtherBusErrorsStillEndTheProcess) {
  make(&a_, kWindow);
  ASSERT_EQ(tvx::fa_close(&a_), 0);
  for (const char* how : {"raise", "touch"}) {
    SCOPED_TRACE(how);
    const int rc = tvx::test::run_child({"bus_foreign", path_, how});
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's handler was there first: it reports the signal and
    // ends the process with its own code.
    EXPECT_NE(rc, 0);
    EXPECT_GT(rc, tvx::test::kChildTimedOut);
#else
    EXPECT_EQ(rc, 128 + 7);  // ended by SIGBUS
#endif
  }
}
#endif

}  // namespace
