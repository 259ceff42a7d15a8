// file_access_test.cc - the file access layer over both back ends: native
// files through the Env and streams through the stand-in ZVUTIL (linked
// into this program; its answer is set with ZVStorage_SetUseStructuredStorage).
// Native failures are injected with the shared FaultEnv; what the host
// library is (missing, incomplete, or a fake that misbehaves) is chosen by a
// small forwarding Env that answers the library lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/env.h"
#include "storage/file_access.h"
#include "storage/host_storage.h"
#include "support/fault_env.h"
#include "support/process.h"
#include "tarvex.h"
#include "zvutil.h"

namespace fs = std::filesystem;

namespace {

using tvx::kNoHandle;

// Reads the file past the layer under test, in binary mode so that no bytes are translated. A
// missing file gives an empty string, the same as an empty one.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or replaces a file without using the layer. The stream closes when the function returns,
// so the file is free for an exclusive open right afterwards.
void spit(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// ---- a fake host library ---------------------------------------------------
// Stands in for ZVUTIL when the test Env is asked for it; every call is
// counted, and the knobs make it misbehave.
namespace fake {
int answer = 1;
// Used by both create and open. The host's value for a refusal is 0, so setting this to 0 makes
// the fake refuse both.
uint32_t create_result = 0x1234;
int read_rc = 0;
uint32_t read_count = ~0u;   // ~0 = as asked
int write_rc = 0;
uint32_t write_count = ~0u;  // ~0 = as asked
uint64_t seek_pos = ~0ull;   // ~0 = as asked
// When false, seek returns success but leaves the position variable untouched, which lets a test
// see whether the layer relies on the return code alone.
bool seek_writes = true;
int commit_rc = 0;
int close_rc = 0;
int closes = 0;
int commits = 0;

// The knobs are globals and outlive a test, so the fixture's SetUp calls this each time. A new
// knob must be added here as well, or one test's setting would carry over into the next.
void reset() {
  answer = 1;
  create_result = 0x1234;
  read_rc = write_rc = commit_rc = close_rc = 0;
  read_count = write_count = ~0u;
  seek_pos = ~0ull;
  seek_writes = true;
  closes = commits = 0;
}

int ZV_CALL use() { return answer; }
uint32_t ZV_CALL create(const char*, uint32_t) { return create_result; }
uint32_t ZV_CALL open(const char*, uint32_t) { return create_result; }
int ZV_CALL seek(uint32_t, int, uint32_t lo, uint32_t hi, uint64_t* np) {
  // By default the requested position is echoed back, joined from its two halves: hi 1 and lo 8
  // give 0x100000008. With seek_pos set, that value is reported whatever was asked.
  if (seek_writes) *np = seek_pos != ~0ull ? seek_pos : ((uint64_t{hi} << 32) | lo);
  return 0;
}
int ZV_CALL read(uint32_t, void* buf, uint32_t len, uint32_t* done) {
  uint32_t n = read_count != ~0u ? read_count : len;
  // The fill is limited to the caller's length even if read_count claims more, so a test can
  // report too large a count without writing past the buffer.
  std::memset(buf, 'r', n < len ? n : len);
  *done = n;
  return read_rc;
}
int ZV_CALL write(uint32_t, const void*, uint32_t len, uint32_t* done) {
  *done = write_count != ~0u ? write_count : len;
  return write_rc;
}
int ZV_CALL commit(uint32_t) {
  ++commits;
  return commit_rc;
}
int ZV_CALL close(uint32_t) {
  ++closes;
  return close_rc;
}
}  // namespace fake

// ---- a forwarding Env that decides what the library lookup finds -------------
class HostEnv : public tvx::Env {
 public:
  enum class Library { kReal, kNone, kFake };

  explicit HostEnv(tvx::Env* base = tvx::os_env()) : base(base) {}
  tvx::Env* base;
  // The real library is the default. The choice is read when load_library is called, so changing
  // it after the layer has done its lookup has no effect until host_storage_reset, which use_env
  // calls.
  Library library = Library::kReal;
  std::string missing_symbol;  // find_symbol answers nullptr for this one
  uint32_t short_write = ~0u;  // writes move at most this many bytes
  int library_lookups = 0;

  tvx::OsHandle create_new(const char* n, uint32_t* e) override { return base->create_new(n, e); }
  tvx::OsHandle open_existing(const char* n, bool w, unsigned s, uint32_t* e) override {
    return base->open_existing(n, w, s, e);
  }
  bool close(tvx::OsHandle h) override { return base->close(h); }
  bool seek(tvx::OsHandle h, uint32_t p) override { return base->seek(h, p); }
  bool read(tvx::OsHandle h, void* b, uint32_t l, uint32_t* d) override { return base->read(h, b, l, d); }
  bool write(tvx::OsHandle h, const void* b, uint32_t l, uint32_t* d) override {
    // Passes on the smaller of the two lengths: with short_write at 2, a request for 5 bytes
    // reaches the base as 2, and the count the caller sees comes from that smaller write. The
    // default of ~0 leaves lengths as they are.
    return base->write(h, b, l < short_write ? l : short_write, d);
  }
  bool flush(tvx::OsHandle h) override { return base->flush(h); }
  bool lock(tvx::OsHandle h, uint32_t o, uint32_t l) override { return base->lock(h, o, l); }
  bool lock_wait(tvx::OsHandle h, uint32_t o, uint32_t l) override { return base->lock_wait(h, o, l); }
  bool unlock(tvx::OsHandle h, uint32_t o, uint32_t l) override { return base->unlock(h, o, l); }
  bool test_lock(tvx::OsHandle h, uint32_t o, uint32_t l) override { return base->test_lock(h, o, l); }
  void yield() override { base->yield(); }
  void pause(uint32_t microseconds) override { base->pause(microseconds); }
  bool file_id(tvx::OsHandle h, uint64_t* v, uint64_t* i) override { return base->file_id(h, v, i); }
  bool remove(const char* n) override { return base->remove(n); }
  void* load_library(const char* n) override {
    ++library_lookups;
    if (library == Library::kNone) return nullptr;
    // The token is never followed as a library: in fake mode find_symbol ignores it and answers
    // from the names alone.
    if (library == Library::kFake) return &fake::answer;  // any non-null token
    return base->load_library(n);
  }
  void* find_symbol(void* lib, const char* s) override {
    // Tested before the library kind, so one symbol can be hidden from the real library as well as
    // from the fake one. An empty missing_symbol hides none of the names looked up.
    if (s == missing_symbol) return nullptr;
    if (library != Library::kFake) return base->find_symbol(lib, s);
    const std::string n = s;
    if (n == "ZVStorage_UseStructuredStorage") return reinterpret_cast<void*>(&fake::use);
    if (n == "ZVStorage_StreamCreate") return reinterpret_cast<void*>(&fake::create);
    if (n == "ZVStorage_StreamOpen") return reinterpret_cast<void*>(&fake::open);
    if (n == "ZVStorage_StreamSeek") return reinterpret_cast<void*>(&fake::seek);
    if (n == "ZVStorage_StreamRead") return reinterpret_cast<void*>(&fake::read);
    if (n == "ZVStorage_StreamWrite") return reinterpret_cast<void*>(&fake::write);
    if (n == "ZVStorage_StreamCommit") return reinterpret_cast<void*>(&fake::commit);
    if (n == "ZVStorage_StreamClose") return reinterpret_cast<void*>(&fake::close);
    return nullptr;
  }
};

ControlBlock fresh_block() {
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  // Has to be set after the zero fill, because 0 is not the mark for "no file": the layer treats a
  // block with fhandle 0 as having a native handle.
  cb.fhandle = kNoHandle;
  cb.openmode = 'E';
  return cb;
}

// ---- fixture -----------------------------------------------------------------
class FileAccess : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_EQ(ZVStorage_SetContainer((dir_ / "container").string().c_str()), 0);
    ZVStorage_SetUseStructuredStorage(1);
    // The host lookup is done once and its result kept. Without this reset a test would go on with
    // whatever library an earlier test had found.
    tvx::host_storage_reset();
    fake::reset();
  }
  void TearDown() override {
    for (ControlBlock* cb : opened_)
      if (cb->fhandle != kNoHandle) tvx::fa_close(cb);
    tvx::set_env(nullptr);
    tvx::host_storage_reset();
    ZVStorage_SetUseStructuredStorage(0);
    ZVStorage_SetContainer(nullptr);
  }
  // The two steps belong together: the library is found through the current Env, so after a change
  // of Env the kept lookup has to be dropped, or the layer would go on using the previous host.
  // Files opened before the change stay open and can be used through the new Env.
  void use_env(tvx::Env* e) {
    tvx::set_env(e);
    tvx::host_storage_reset();
  }
  std::string path(const char* leaf) const { return (dir_ / leaf).string(); }
  // Keeps `cb` to be closed at the end of the test.
  ControlBlock* track(ControlBlock* cb) {
    opened_.push_back(cb);
    return cb;
  }
  fs::path container() const { return dir_ / "container"; }
  size_t stream_count() const {
    size_t n = 0;
    // Before the first stream the container directory may not exist, and iterating over a missing
    // directory would throw. It then counts as no streams.
    if (fs::exists(container()))
      for (const auto& e : fs::directory_iterator(container())) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  tvx::test::TempDir tmp_;
  fs::path dir_;
  std::vector<ControlBlock*> opened_;
  // Envs a test installs; members, so that they outlive TearDown's closes.
  tvx::test::FaultEnv fault_;
  HostEnv host_;
};

// ---- the stream decision ---------------------------------------------------------

TEST_F(FileAccess, StreamDecisionByExtension) {
  struct Case {
    const char* name;
    bool stream;
  };
  // What decides is the text after the last dot of the last path component, in any case and
  // matched whole. "e.wdt.bak" ends in bak, "dir.wix/f" has its dot in the directory part, "fwix"
  // has no dot and "f.wix " ends in a space, so all four are native, while ".wix" with an empty
  // stem is a stream.
  const Case cases[] = {
      {"A.wix", true},         {"a.WiX", true},          {"B.HCX", true},        {"f.wdt", true},
      {"f.VALWIX", true},      {"f.valwdt", true},       {"f.TmpWdt", true},     {".wix", true},
      {"dir/sub.d/f.WIX", true}, {"C:\\dir\\f.Wdt", true}, {"c.wixx", false},      {"d", false},
      {"e.wdt.bak", false},    {"f.wi", false},          {"f.", false},          {"f.wix ", false},
      {"dir.wix/f", false},    {"dir.wix\\f", false},    {"fwix", false},        {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tvx::is_stream_name(c.name), c.stream) << c.name;
  EXPECT_FALSE(tvx::is_stream_name(nullptr));

  // The host's answer comes before the name: with 0, even the names that were streams above are
  // native. The change takes effect at once, without a new library lookup.
  ZVStorage_SetUseStructuredStorage(0);
  for (const Case& c : cases) EXPECT_FALSE(tvx::is_stream_name(c.name)) << c.name;
}

TEST_F(FileAccess, CreateGoesToTheBackEndTheDecisionNames) {
  struct Case {
    const char* leaf;
    int answer;
    bool stream;
  };
  const Case cases[] = {
      {"A.wix", 1, true}, {"a2.WiX", 1, true}, {"B.HCX", 1, true},     {"c.wixx", 1, false},
      {"d", 1, false},    {"e.wdt.bak", 1, false}, {"a3.WIX", 0, false},
  };
  for (const Case& c : cases) {
    ZVStorage_SetUseStructuredStorage(c.answer);
    // The container keeps the streams of earlier rows, so the test compares the count before and
    // after and not with a fixed number.
    size_t streams_before = stream_count();
    ControlBlock cb = fresh_block();
    uint32_t h = tvx::fa_create_new(&cb, path(c.leaf).c_str());
    ASSERT_NE(h, kNoHandle) << c.leaf;
    // The unary plus passes a copy of the value to gtest, whose macros would otherwise bind a
    // reference to the field itself.
    EXPECT_EQ(+cb.fhandle, h);
    // Looks at the file system and not at the layer: a native create leaves a file at the path,
    // while a stream leaves nothing there and one more file in the container.
    EXPECT_EQ(fs::exists(dir_ / c.leaf), !c.stream) << c.leaf;
    EXPECT_EQ(stream_count(), streams_before + (c.stream ? 1 : 0)) << c.leaf;
    EXPECT_EQ(tvx::fa_close(&cb), 0) << c.leaf;
  }
}

TEST_F(FileAccess, NoHostLibraryMeansEveryFileIsNative) {
  // The empty string stands for no library at all, the others for a library that lacks one
  // function. Either way the host counts as absent as a whole, even if the missing function is
  // only the one for closing.
  for (const char* missing : {"", "ZVStorage_StreamClose", "ZVStorage_UseStructuredStorage"}) {
    HostEnv& e = host_;
    // A fresh object also sets library_lookups back to 0, which the check for exactly one lookup
    // at the end of the round depends on.
    e = HostEnv();
    if (*missing)
      e.missing_symbol = missing;
    else
      e.library = HostEnv::Library::kNone;
    use_env(&e);
    EXPECT_EQ(tvx::host_present(), false) << missing;
    EXPECT_EQ(tvx::host_use_structured_storage(), 0);
    EXPECT_FALSE(tvx::is_stream_name("a.WIX"));
    EXPECT_EQ(tvx::host_stream_create("a.wix", ZV_MODE_CREATE), 0u);
    EXPECT_EQ(tvx::host_stream_open("a.wix", ZV_MODE_OPEN), 0u);
    EXPECT_EQ(e.library_lookups, 1) << "looked up once, not per call";
  }
  host_ = HostEnv();
  use_env(&host_);
  EXPECT_TRUE(tvx::host_present());
  EXPECT_TRUE(tvx::is_stream_name("a.WIX"));
}

// ---- the same behaviour from both back ends --------------------------------

class BothBackEnds : public FileAccess, public testing::WithParamInterface<bool> {
 protected:
  // A name that the decision sends to the back end under test.
  std::string name(const char* stem) const {
    // The extension alone selects the back end, so the same test body runs on both. It relies on
    // SetUp having set the host's answer to 1.
    return path((std::string(stem) + (GetParam() ? ".WIX" : ".dat")).c_str());
  }
  void expect_back_end(const std::string& n) const { EXPECT_EQ(tvx::is_stream_name(n.c_str()), GetParam()) << n; }
};

INSTANTIATE_TEST_SUITE_P(Storage, BothBackEnds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Stream" : "Native"; });

TEST_P(BothBackEnds, WriteReadRoundTripAcrossReopen) {
  std::string n = name("rt");
  expect_back_end(n);
  // 7168 bytes, laid out as a 1024-byte header followed by three nodes of 2048 bytes, which are
  // read back one by one below.
  std::string data(3 * 2048 + 1024, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one more, so
  // that data read from a wrong block does not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);

  ControlBlock cb = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&cb, n.c_str()), kNoHandle);
  ASSERT_EQ(tvx::fa_seek(&cb, 0, 0, 0), 0);
  ASSERT_EQ(tvx::fa_write(&cb, data.data(), static_cast<uint32_t>(data.size())), 0);
  EXPECT_EQ(tvx::fa_flush_checked(&cb), 0);
  EXPECT_EQ(tvx::fa_flush_quiet(&cb), 0);
  EXPECT_EQ(tvx::fa_close(&cb), 0);
  EXPECT_EQ(+cb.fhandle, kNoHandle);

  for (int shared = 0; shared < 2; ++shared) {
    ControlBlock rb = fresh_block();
    // The last argument asks for write access with 2 and for reading only with 0.
    uint32_t h = shared ? tvx::fa_open_shared(&rb, n.c_str(), 2) : tvx::fa_open_exclusive(&rb, n.c_str(), 2);
    ASSERT_NE(h, kNoHandle) << shared;
    std::string back(data.size(), '\0');
    ASSERT_EQ(tvx::fa_seek(&rb, 0, 0, 0), 0);
    ASSERT_EQ(tvx::fa_read(&rb, back.data(), static_cast<uint32_t>(back.size())), 0);
    EXPECT_EQ(back, data);
    // seek(1010, 0, 0) reaches byte 1010; seek(n, 2048, 1024) reaches node n.
    char four[4];
    ASSERT_EQ(tvx::fa_seek(&rb, 1010, 0, 0), 0);
    ASSERT_EQ(tvx::fa_read(&rb, four, 4), 0);
    EXPECT_EQ(std::string(four, 4), data.substr(1010, 4));
    // A unit size of 0 counts as 1, so this lands on 1000 + 10 = 1010. Taken literally, 1000 * 0 +
    // 10 would have landed on byte 10.
    ASSERT_EQ(tvx::fa_seek(&rb, 1000, 0, 10), 0);
    ASSERT_EQ(tvx::fa_read(&rb, four, 4), 0);
    EXPECT_EQ(std::string(four, 4), data.substr(1010, 4));
    for (uint32_t node = 0; node < 3; ++node) {
      std::string got(2048, '\0');
      // The position is node * 2048 + 1024. Node 2 starts at 5120 and ends at 7168, exactly the
      // end of the data, so the last read is a full one.
      ASSERT_EQ(tvx::fa_seek(&rb, node, 2048, 1024), 0);
      ASSERT_EQ(tvx::fa_read(&rb, got.data(), 2048), 0);
      EXPECT_EQ(got, data.substr(1024 + 2048 * node, 2048)) << node;
    }
    EXPECT_EQ(tvx::fa_close(&rb), 0);
  }
}

TEST_P(BothBackEnds, ShortReadIsMinusNineNotMinusOne) {
  std::string n = name("short");
  ControlBlock cb = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&cb, n.c_str()), kNoHandle);
  track(&cb);
  std::string data(100, 'x');
  ASSERT_EQ(tvx::fa_write(&cb, data.data(), 100), 0);
  char buf[64];
  ASSERT_EQ(tvx::fa_seek(&cb, 90, 0, 0), 0);
  // Ten of the twenty bytes exist between 90 and the end at 100. The result is -9 for too few
  // bytes, which callers can tell from -1 for a read that failed. Starting wholly beyond the end,
  // at 500, gives -9 as well.
  EXPECT_EQ(tvx::fa_read(&cb, buf, 20), -9);
  ASSERT_EQ(tvx::fa_seek(&cb, 500, 0, 0), 0);
  EXPECT_EQ(tvx::fa_read(&cb, buf, 20), -9);
  ASSERT_EQ(tvx::fa_seek(&cb, 80, 0, 0), 0);
  EXPECT_EQ(tvx::fa_read(&cb, buf, 20), 0);
  // The read before it has moved the position to the end of the file. Asking for nothing there is
  // a success and not a short read.
  EXPECT_EQ(tvx::fa_read(&cb, buf, 0), 0);
}

TEST_P(BothBackEnds, OpenOfAMissingFileFails) {
  std::string n = name("missing");
  ControlBlock cb = fresh_block();
  // The values 12345 and 77 are marks: they show afterwards which fields the refused open has
  // written. The handle must be cleared in each case, while oserr depends on the back end and the
  // kind of open.
  cb.oserr = 12345;
  cb.fhandle = 77;
  EXPECT_EQ(tvx::fa_open_exclusive(&cb, n.c_str(), 2), kNoHandle);
  EXPECT_EQ(+cb.fhandle, kNoHandle);
  if (GetParam()) {
    EXPECT_EQ(+cb.oserr, 2u);
  } else {
    // The OS code the Env reports for this refusal.
    uint32_t want = 0;
    // Puts the same request to the Env directly and takes its code as the expected one, so the
    // test does not fix a platform's number. Access and sharing must match those of the exclusive
    // open for the codes to be comparable.
    EXPECT_EQ(tvx::env()->open_existing(n.c_str(), true, tvx::kShareNone, &want), kNoHandle);
    EXPECT_NE(want, 0u);
    EXPECT_EQ(+cb.oserr, want);
  }

  cb.oserr = 12345;
  cb.fhandle = 77;
  EXPECT_EQ(tvx::fa_open_shared(&cb, n.c_str(), 2), kNoHandle);
  EXPECT_EQ(+cb.fhandle, kNoHandle);
  EXPECT_EQ(+cb.oserr, GetParam() ? 2u : 12345u);  // a native shared refusal leaves oserr alone
}

TEST_P(BothBackEnds, SecondExclusiveOpenIsRefused) {
  std::string n = name("excl");
  ControlBlock a = fresh_block(), b = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&a, n.c_str()), kNoHandle);
  ASSERT_EQ(tvx::fa_write(&a, "abcd", 4), 0);
  ASSERT_EQ(tvx::fa_close(&a), 0);

  ASSERT_NE(tvx::fa_open_exclusive(&a, n.c_str(), 2), kNoHandle);
  track(&a);
  EXPECT_EQ(tvx::fa_open_exclusive(&b, n.c_str(), 2), kNoHandle);
  EXPECT_EQ(+b.fhandle, kNoHandle);
  if (GetParam()) {
    EXPECT_EQ(+b.oserr, 2u);
  } else {
    uint32_t want = 0;
    EXPECT_EQ(tvx::env()->open_existing(n.c_str(), true, tvx::kShareNone, &want), kNoHandle);
    EXPECT_NE(want, 0u);
    EXPECT_EQ(+b.oserr, want);
  }
  // The exclusive holder also keeps out a shared opener that only wants to read.
  EXPECT_EQ(tvx::fa_open_shared(&b, n.c_str(), 0), kNoHandle);
}

TEST_P(BothBackEnds, CreateNeverOverwritesAnOpenFile) {
  std::string n = name("keep");
  ControlBlock a = fresh_block(), b = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&a, n.c_str()), kNoHandle);
  track(&a);
  ASSERT_EQ(tvx::fa_write(&a, "precious", 8), 0);
  // The name is refused while the first handle is still open, and b must come out without a
  // handle. Reading back through a then shows that the attempt did not cut the data.
  EXPECT_EQ(tvx::fa_create_new(&b, n.c_str()), kNoHandle);
  EXPECT_EQ(+b.fhandle, kNoHandle);
  char buf[8];
  ASSERT_EQ(tvx::fa_seek(&a, 0, 0, 0), 0);
  ASSERT_EQ(tvx::fa_read(&a, buf, 8), 0);
  EXPECT_EQ(std::string(buf, 8), "precious");
}

TEST_P(BothBackEnds, TheProbeOpenFindsAnExistingFile) {
  // Creating refuses an existing name by first opening it shared; that open
  // must see files of either back end.
  std::string n = name("probe");
  ControlBlock a = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&a, n.c_str()), kNoHandle);
  ASSERT_EQ(tvx::fa_write(&a, "x", 1), 0);
  ASSERT_EQ(tvx::fa_close(&a), 0);
  ASSERT_NE(tvx::fa_open_shared(&a, n.c_str(), 2), kNoHandle);
  EXPECT_EQ(tvx::fa_close(&a), 0);
}

TEST_P(BothBackEnds, LocksFollowLockFileRules) {
  std::string n = name("locks");
  ControlBlock a = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&a, n.c_str()), kNoHandle);
  track(&a);
  EXPECT_TRUE(tvx::fa_lock(&a, 100, 10));
  EXPECT_FALSE(tvx::fa_lock(&a, 100, 10));      // the same range twice
  EXPECT_FALSE(tvx::fa_lock(&a, 105, 1));       // inside it
  EXPECT_FALSE(tvx::fa_lock_wait(&a, 95, 10));  // own overlap: refused at once
  EXPECT_TRUE(tvx::fa_lock(&a, 110, 5));        // adjacent
  // The range runs from 0x7FFFFFF0 up to 0x8000000F, across the limit that holds for native seeks.
  // Lock offsets are not bound by it.
  EXPECT_TRUE(tvx::fa_lock_wait(&a, 0x7FFFFFF0u, 0x20));  // past 2 GiB
  EXPECT_FALSE(tvx::fa_unlock(&a, 100, 5));     // only an exact range
  // The range 100..114 is exactly the two adjacent locks 100..109 and 110..114 together. They stay
  // separate locks and can't be released as one.
  EXPECT_FALSE(tvx::fa_unlock(&a, 100, 15));
  EXPECT_TRUE(tvx::fa_unlock(&a, 100, 10));
  EXPECT_FALSE(tvx::fa_unlock(&a, 100, 10));
  EXPECT_TRUE(tvx::fa_lock(&a, 100, 10));
  // Locks go with the handle.
  ASSERT_EQ(tvx::fa_close(&a), 0);
  ASSERT_NE(tvx::fa_open_exclusive(&a, n.c_str(), 2), kNoHandle);
  EXPECT_TRUE(tvx::fa_lock(&a, 100, 10));
  EXPECT_TRUE(tvx::fa_lock(&a, 110, 5));
  tvx::fa_yield();
}

// ---- native specifics --------------------------------------------------------

TEST_F(FileAccess, NativeCreateNeverOverwritesAnExistingFile) {
  fs::path p = dir_ / "old.dat";
  spit(p, "contents");
  ControlBlock cb = fresh_block();
  // A leftover value in the field: a refused create must replace it with kNoHandle, or the caller
  // would go on to use handle 5.
  cb.fhandle = 5;
  EXPECT_EQ(tvx::fa_create_new(&cb, p.string().c_str()), kNoHandle);
  EXPECT_EQ(+cb.fhandle, kNoHandle);
  EXPECT_EQ(slurp(p), "contents");
}

TEST_F(FileAccess, SharedOpenShareModes) {
  std::string n = path("shared.dat");
  ControlBlock c = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&c, n.c_str()), kNoHandle);
  ASSERT_EQ(tvx::fa_close(&c), 0);

  // Mode 'D' with write access shares reading only: another writer is refused,
  // a reader is let in.
  ControlBlock d = fresh_block(), w = fresh_block(), r = fresh_block();
  d.openmode = 'D';
  ASSERT_NE(tvx::fa_open_shared(&d, n.c_str(), 2), kNoHandle);
  track(&d);
  w.openmode = 'S';
  // The new opener wants to write, and the first one's share mode allows reading only. Its own 'S'
  // mode shares everything, so the refusal comes from the 'D' opener alone.
  EXPECT_EQ(tvx::fa_open_shared(&w, n.c_str(), 2), kNoHandle);
  r.openmode = 'S';
  EXPECT_NE(tvx::fa_open_shared(&r, n.c_str(), 0), kNoHandle);
  EXPECT_EQ(tvx::fa_close(&r), 0);
  ASSERT_EQ(tvx::fa_close(&d), 0);

  // Every other case shares reading and writing.
  ControlBlock s1 = fresh_block(), s2 = fresh_block(), d0 = fresh_block();
  s1.openmode = 'S';
  s2.openmode = 'S';
  d0.openmode = 'D';  // 'D' without write access shares both
  ASSERT_NE(tvx::fa_open_shared(&s1, n.c_str(), 2), kNoHandle);
  track(&s1);
  ASSERT_NE(tvx::fa_open_shared(&s2, n.c_str(), 2), kNoHandle);
  track(&s2);
  ASSERT_NE(tvx::fa_open_shared(&d0, n.c_str(), 0), kNoHandle);
  track(&d0);
  // and none of them lets an exclusive opener in.
  ControlBlock e = fresh_block();
  // Asks only to read, which the others would allow. It is refused because it shares nothing while
  // they already have the file open.
  EXPECT_EQ(tvx::fa_open_exclusive(&e, n.c_str(), 0), kNoHandle);
  EXPECT_NE(+e.oserr, 0u);
}

TEST_F(FileAccess, ReadOnlyExclusiveOpenRefusesWrites) {
  std::string n = path("ro.dat");
  spit(n, "abc");
  ControlBlock cb = fresh_block();
  ASSERT_NE(tvx::fa_open_exclusive(&cb, n.c_str(), 0), kNoHandle);
  track(&cb);
  // A refusal by the OS gives the same -8 as a write that falls short, so the code alone does not
  // tell the caller the cause.
  EXPECT_EQ(tvx::fa_write(&cb, "z", 1), -8);
  char buf[3];
  ASSERT_EQ(tvx::fa_seek(&cb, 0, 0, 0), 0);
  EXPECT_EQ(tvx::fa_read(&cb, buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "abc");
  ASSERT_EQ(tvx::fa_close(&cb), 0);
  EXPECT_EQ(slurp(n), "abc");
}

TEST_F(FileAccess, NativeFailuresFromTheEnv) {
  std::string n = path("faults.dat");
  ControlBlock cb = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&cb, n.c_str()), kNoHandle);
  track(&cb);
  ASSERT_EQ(tvx::fa_write(&cb, "0123456789", 10), 0);
  tvx::test::FaultEnv& fault = fault_;
  // The file is created and filled through the plain OS Env first, so those calls are neither
  // counted nor failed. The counts below start with the FaultEnv.
  use_env(&fault);
  using tvx::test::EnvOp;
  char buf[4];

  fault.fail_at(EnvOp::kSeek, 1);
  EXPECT_EQ(tvx::fa_seek(&cb, 0, 0, 0), -1);
  ASSERT_EQ(tvx::fa_seek(&cb, 0, 0, 0), 0);
  fault.fail_at(EnvOp::kRead, 1);
  EXPECT_EQ(tvx::fa_read(&cb, buf, 4), -1);
  fault.fail_at(EnvOp::kWrite, 1);
  EXPECT_EQ(tvx::fa_write(&cb, "abcd", 4), -8);
  // The fault stays on for all later flushes, so both variants run while it is active: the checked
  // one reports -1, the quiet one 0. A caller of fa_flush_quiet therefore does not learn of a
  // failure.
  fault.fail_at(EnvOp::kFlush, 1, true);
  EXPECT_EQ(tvx::fa_flush_checked(&cb), -1);
  EXPECT_EQ(tvx::fa_flush_quiet(&cb), 0);
  fault.clear_faults();
  EXPECT_EQ(tvx::fa_flush_checked(&cb), 0);

  fault.fail_at(EnvOp::kClose, 1);
  uint32_t h = cb.fhandle;
  // A failed close leaves the handle in the block, where success would set it to kNoHandle. That
  // is what makes the second attempt possible, and the count of 2 shows that both attempts reached
  // the Env.
  EXPECT_EQ(tvx::fa_close(&cb), -1);
  EXPECT_EQ(+cb.fhandle, h);  // still ours: the caller may try again
  EXPECT_EQ(tvx::fa_close(&cb), 0);
  EXPECT_EQ(fault.calls(EnvOp::kClose), 2);

  // A native refusal of an exclusive open leaves the OS code in oserr.
  fault.set_fault_oserr(1234);
  fault.fail_at(EnvOp::kOpenExisting, 1);
  EXPECT_EQ(tvx::fa_open_exclusive(&cb, n.c_str(), 2), kNoHandle);
  EXPECT_EQ(+cb.oserr, 1234u);
}

// A short count goes on with the rest from where it stopped, so that a
// node never stays half written after a write that moved part of it; a
// write that moves nothing is -8.
TEST_F(FileAccess, ShortNativeWritesGoOnWithTheRestAndAWriteMovingNothingIsMinusEight) {
  ControlBlock cb = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&cb, path("short.dat").c_str()), kNoHandle);
  track(&cb);
  host_.short_write = 2;
  use_env(&host_);
  // With two bytes at most for each write, "abcde" goes out as 2 + 2 + 1 and the caller still sees
  // one success. "fg" then follows at position 5.
  EXPECT_EQ(tvx::fa_write(&cb, "abcde", 5), 0);
  EXPECT_EQ(tvx::fa_write(&cb, "fg", 2), 0);
  // Now each write moves nothing. The layer has to give up with -8, since carrying on with the
  // rest would never end.
  host_.short_write = 0;
  EXPECT_EQ(tvx::fa_write(&cb, "h", 1), -8);
  char got[8] = {};
  // Combines the seek and the read: the three numbers after the block give the position, here 0.
  // Seven bytes are asked for because the refused "h" is not in the file.
  EXPECT_EQ(tvx::fa_read_at(&cb, 0, 0, 0, got, 7), 0);
  EXPECT_EQ(std::string(got, 7), "abcdefg");
}

TEST_F(FileAccess, SeekBeyondTwoGigabytesFailsNatively) {
  std::string n = path("far.dat");
  ControlBlock cb = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&cb, n.c_str()), kNoHandle);
  track(&cb);
  // The limit is that of the Env's signed 32-bit positions: 0x80000000 is the first value refused,
  // 0x7FFFFFFF the last one accepted.
  EXPECT_EQ(tvx::fa_seek(&cb, 0x80000000u, 0, 0), -1);
  EXPECT_EQ(tvx::fa_seek(&cb, 0x7FFFFFFFu, 0, 0), 0);
}

// ---- the registry ------------------------------------------------------------

TEST_F(FileAccess, NativeHandlesAreNeverTakenForStreams) {
  // A stream open keeps the registry non-empty while native files are used.
  ControlBlock s = fresh_block(), n = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&s, path("s.wix").c_str()), kNoHandle);
  track(&s);
  ASSERT_NE(tvx::fa_create_new(&n, path("n.dat").c_str()), kNoHandle);
  track(&n);
  // The layer tells streams from native files by the handle value, so a native handle equal to an
  // open stream's would send its data to the wrong back end.
  EXPECT_NE(+s.fhandle, +n.fhandle);
  ASSERT_EQ(tvx::fa_write(&n, "native bytes", 12), 0);
  ASSERT_EQ(tvx::fa_write(&s, "stream bytes", 12), 0);
  EXPECT_EQ(tvx::fa_flush_checked(&n), 0);
  EXPECT_FALSE(fs::exists(dir_ / "s.wix"));
  ASSERT_EQ(tvx::fa_close(&n), 0);
  EXPECT_EQ(slurp(dir_ / "n.dat"), "native bytes");
}

TEST_F(FileAccess, AClosedStreamHandleIsNoLongerAStream) {
  ControlBlock s = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&s, path("gone.wix").c_str()), kNoHandle);
  // Saved before the close, which overwrites the field with kNoHandle.
  uint32_t h = s.fhandle;
  ASSERT_EQ(tvx::fa_close(&s), 0);
  EXPECT_EQ(+s.fhandle, kNoHandle);
  // Keep the registry non-empty, so the lookup itself decides.
  ControlBlock other = fresh_block();
  // The test depends on this stream not being given the old handle value again. If it were, the
  // calls below would reach an open stream and succeed.
  ASSERT_NE(tvx::fa_create_new(&other, path("other.wix").c_str()), kNoHandle);
  track(&other);
  // The stale value now goes to the native back end, which knows no such handle.
  ControlBlock stale = fresh_block();
  stale.fhandle = h;
  char c;
  EXPECT_EQ(tvx::fa_seek(&stale, 0, 0, 0), -1);
  EXPECT_EQ(tvx::fa_read(&stale, &c, 1), -1);
  EXPECT_EQ(tvx::fa_write(&stale, &c, 1), -8);
  EXPECT_EQ(tvx::fa_flush_checked(&stale), -1);
  EXPECT_EQ(tvx::fa_close(&stale), -1);
}

TEST_F(FileAccess, StreamTestAsksTheHostAtThatMoment) {
  ControlBlock s = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&s, path("m.wix").c_str()), kNoHandle);
  track(&s);
  // The handle does not change, only the host's answer does. Each call asks again, so the stream
  // is taken for a native file while the answer is 0, and works as before once it is 1, because
  // its registration was not lost in between.
  ZVStorage_SetUseStructuredStorage(0);
  EXPECT_EQ(tvx::fa_seek(&s, 0, 0, 0), -1);  // now taken for a native handle
  ZVStorage_SetUseStructuredStorage(1);
  EXPECT_EQ(tvx::fa_seek(&s, 0, 0, 0), 0);
  EXPECT_EQ(tvx::fa_close(&s), 0);
}

// ---- host-side failures (fake host) -------------------------------------------

class FakeHost : public FileAccess {
 protected:
  // The base SetUp has to run first, because it resets the fake's knobs. The library is then
  // switched to the fake before use_env drops the kept lookup, so the next lookup finds the fake.
  void SetUp() override {
    FileAccess::SetUp();
    host_.library = HostEnv::Library::kFake;
    use_env(&host_);
    cb_ = fresh_block();
    // The name needs no file behind it: the extension sends the open to the fake, which ignores
    // the name and answers with create_result.
    ASSERT_EQ(tvx::fa_open_exclusive(&cb_, "f.wix", 2), 0x1234u);
    track(&cb_);
  }
  ControlBlock cb_;
};

TEST_F(FakeHost, HostResultsMapToLayerResults) {
  char buf[16];
  EXPECT_EQ(tvx::fa_seek(&cb_, 3, 2048, 1024), 0);
  fake::seek_pos = 7;
  // The host returns success but reports position 7 where 8 was asked for, and the layer compares
  // the two. With 0x100000008 the lower half is 8 and the seek passes.
  EXPECT_EQ(tvx::fa_seek(&cb_, 8, 0, 0), -1);
  fake::seek_pos = 0x100000008ull;  // only the lower half is compared
  EXPECT_EQ(tvx::fa_seek(&cb_, 8, 0, 0), 0);
  fake::seek_pos = ~0ull;
  fake::seek_writes = false;  // a host that writes nothing is no success
  EXPECT_EQ(tvx::fa_seek(&cb_, 8, 0, 0), -1);
  fake::seek_writes = true;

  EXPECT_EQ(tvx::fa_read(&cb_, buf, 16), 0);
  fake::read_count = 10;
  EXPECT_EQ(tvx::fa_read(&cb_, buf, 16), -9);
  // The count is still 10, which alone would give -9. The error code goes first, so the result is
  // -1.
  fake::read_rc = 1;
  EXPECT_EQ(tvx::fa_read(&cb_, buf, 16), -1);
  fake::read_rc = 0;
  fake::read_count = ~0u;

  EXPECT_EQ(tvx::fa_write(&cb_, buf, 16), 0);
  fake::write_count = 15;
  // One byte short of 16 is a failed write, just as an error code with a full count is in the next
  // check. Both give -8, so the caller can't tell them apart.
  EXPECT_EQ(tvx::fa_write(&cb_, buf, 16), -8);
  fake::write_count = ~0u;
  fake::write_rc = 5;
  EXPECT_EQ(tvx::fa_write(&cb_, buf, 16), -8);
  fake::write_rc = 0;

  fake::commit_rc = 9;  // ignored
  EXPECT_EQ(tvx::fa_flush_checked(&cb_), 0);
  EXPECT_EQ(tvx::fa_flush_quiet(&cb_), 0);
  // Both flush variants reached the host, each with one commit, and its error 9 was dropped by
  // both. For streams even the checked flush reports no failure.
  EXPECT_EQ(fake::commits, 2);

  fake::close_rc = 3;  // ignored
  EXPECT_EQ(tvx::fa_close(&cb_), 0);
  EXPECT_EQ(fake::closes, 1);
  // The handle is cleared although the host reported an error. This differs from a native close,
  // which keeps the handle so that the caller may try again.
  EXPECT_EQ(+cb_.fhandle, kNoHandle);
}

TEST_F(FakeHost, HostRefusalsLeaveNoHandle) {
  ControlBlock a = fresh_block();
  fake::create_result = 0;
  EXPECT_EQ(tvx::fa_create_new(&a, "n.wdt"), kNoHandle);
  EXPECT_EQ(+a.fhandle, kNoHandle);
  EXPECT_EQ(tvx::fa_open_shared(&a, "n.wdt", 2), kNoHandle);
  EXPECT_EQ(+a.oserr, 2u);
  // A host handle equal to "no file" could never be closed by the caller:
  // it is given back at once and counts as a refusal.
  fake::create_result = kNoHandle;
  a.oserr = 0;
  EXPECT_EQ(tvx::fa_open_exclusive(&a, "n.wdt", 2), kNoHandle);
  EXPECT_EQ(+a.oserr, 2u);
  // The one close belongs to the handle that was given back. The two refusals with 0 before it
  // caused none, since there was nothing to close.
  EXPECT_EQ(fake::closes, 1);
}

// The host uses 0 for a refusal, so no open stream can have that handle. The close count staying
// at 0 shows that the fake was not asked.
TEST_F(FakeHost, HandleZeroIsAlwaysNative) {
  ControlBlock z = fresh_block();
  z.fhandle = 0;
  char c;
  EXPECT_EQ(tvx::fa_read(&z, &c, 1), -1);  // the Env knows no handle 0
  EXPECT_EQ(fake::closes, 0);
  EXPECT_EQ(tvx::fa_close(&z), -1);
  EXPECT_EQ(fake::closes, 0);
}

// ---- ciunlink ------------------------------------------------------------------

TEST_F(FileAccess, CiunlinkDeletesNativeFilesOnly) {
  // The result is 0 when nothing was deleted, for a missing file as for a null name, and non-zero
  // after a deletion.
  EXPECT_EQ(ciunlink(path("nothing-here.dat").c_str()), 0);
  EXPECT_EQ(ciunlink(nullptr), 0);
  spit(dir_ / "del.dat", "x");
  EXPECT_NE(ciunlink(path("del.dat").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "del.dat"));

  // A stream name is never looked for in the host's storage.
  ControlBlock s = fresh_block();
  ASSERT_NE(tvx::fa_create_new(&s, path("st.wix").c_str()), kNoHandle);
  ASSERT_EQ(tvx::fa_close(&s), 0);
  EXPECT_EQ(ciunlink(path("st.wix").c_str()), 0);
  // Opening the stream again proves that it survived: the 0 above meant "not touched" and not
  // "deleted without saying so".
  ASSERT_NE(tvx::fa_open_exclusive(&s, path("st.wix").c_str(), 2), kNoHandle);
  EXPECT_EQ(tvx::fa_close(&s), 0);
}

}  // namespace
