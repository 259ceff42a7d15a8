// alloc_failure_test.cc - the library's allocations failing one at a time:
// cache start-up (TARVEX_Init, cibufnum, and the start inside create and
// open) gives -34 and leaves the library startable; a position record that
// cannot be allocated on the first use of an index gives -34 from the
// call, and the library and the file stay usable; an entry table of a
// cache slot that cannot be allocated costs nothing but time.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "btree/tree_verifier.h"
#include "reliability/alloc_failure.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test::rel {
namespace {

void copy_bytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

const TvxKeyDesc kKeys[] = {
    {1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {3, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};

class AllocFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kAllocFaultsAvailable) GTEST_SKIP() << "allocations can be made to fail only where the test links --wrap";
    ASSERT_EQ(TARVEX_Shutdown(), 0) << "a file of another test is still open";
  }
  void TearDown() override { cibufnum(100); }

  // A closed file with `n` entries in each of the indexes 1..3 (three
  // hundred make a tree of two levels).
  std::string make_file(const std::string& name, int n = 10) {
    const std::string path = dir_.file(name);
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    EXPECT_EQ(bcreate(&cb, path.c_str(), 'E', TVX_ORDER_HOST, kKeys), 0);
    for (int32_t i = 0; i < n; ++i) {
      char s[16];
      std::snprintf(s, sizeof s, "s%02d", i);
      EXPECT_EQ(cdupadd(&cb, 1, s, static_cast<uint32_t>(i), "d", 1), 0);
      int32_t k = i * 10;
      EXPECT_EQ(cdupadd(&cb, 2, &k, 0, nullptr, 0), 0);
      k = i * 10;
      EXPECT_EQ(cdupadd(&cb, 3, &k, 0, nullptr, 0), 0);
    }
    EXPECT_EQ(mclose(&cb), 0);
    return path;
  }

  // The library works: a file can be made, written, read and closed.
  void expect_usable(const std::string& name) {
    const std::string path = dir_.file(name);
    std::filesystem::remove(path);
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    ASSERT_EQ(bcreate(&cb, path.c_str(), 'E', TVX_ORDER_HOST, kKeys), 0);
    int32_t k = 7;
    EXPECT_EQ(cdupadd(&cb, 2, &k, 1, "x", 1), 0);
    char buf[8];
    EXPECT_EQ(cfirst(&cb, 2, buf, sizeof buf), 0);
    EXPECT_EQ(mclose(&cb), 0);
  }

  TempDir dir_;
};

// Each way of starting the cache, with each of its allocations failing.
TEST_F(AllocFailure, CacheStartUpGivesMinus34AtEveryAllocationAndCanBeRetried) {
  ASSERT_EQ(cibufnum(5), 0);
  ASSERT_EQ(TARVEX_Shutdown(), 0);
  int allocations = 0;
  {
    AllocFaults count(0);
    ASSERT_EQ(TARVEX_Init(), 0);
    allocations = AllocFaults::counted();
  }
  ASSERT_GE(allocations, 5) << "one per slot at least";
  const std::string existing = make_file("existing.idx");
  const std::string created = dir_.file("created.idx");

  struct Start {
    const char* name;
    std::function<int(ControlBlock*)> start;
  };
  const Start starts[] = {
      {"TARVEX_Init", [](ControlBlock*) { return TARVEX_Init(); }},
      {"cibufnum", [](ControlBlock*) { return cibufnum(5); }},
      {"bcreate", [&](ControlBlock* cb) { return bcreate(cb, created.c_str(), 'E', TVX_ORDER_HOST, kKeys); }},
      {"bopen", [&](ControlBlock* cb) { return bopen(cb, existing.c_str(), 'S', TVX_ACCESS_READWRITE, kKeys); }},
  };
  for (const Start& s : starts) {
    for (int k = 1; k <= allocations; ++k) {
      SCOPED_TRACE(std::string(s.name) + ", allocation " + std::to_string(k));
      ASSERT_EQ(TARVEX_Shutdown(), 0);
      ControlBlock cb;
      std::memset(&cb, 0, sizeof cb);
      int rc;
      {
        AllocFaults fail(k);
        rc = s.start(&cb);
        EXPECT_EQ(AllocFaults::failed(), 1);
      }
      EXPECT_EQ(rc, TVX_E_NOMEM);
      EXPECT_EQ(cfirst(&cb, 1, nullptr, 0), TVX_E_NOTOPEN) << "the block must not be left open";
      EXPECT_FALSE(std::filesystem::exists(created)) << "a create that could not start leaves no file";
      // The failure left nothing half started: the next start works, and so
      // does the library.
      EXPECT_EQ(TARVEX_Init(), 0);
      expect_usable("usable.idx");
    }
  }
}

// One call of the sequence below, with what it gave without faults.
struct Step {
  const char* name;
  std::function<int(ControlBlock*)> call;
  bool accessor;  // gives a value, not a code: its failure shows only in brkerr
};

std::vector<Step> position_steps() {
  static char buf[64];
  return {
      {"cfind 1", [](ControlBlock* cb) { char s[] = "s05"; return cfind(cb, 1, s, 5, buf, sizeof buf); }, false},
      {"cnext 1", [](ControlBlock* cb) { return cnext(cb, 1, buf, sizeof buf); }, false},
      {"cdupadd 2", [](ControlBlock* cb) { int32_t k = 55; return cdupadd(cb, 2, &k, 9, "new", 3); }, false},
      {"cfirst 3", [](ControlBlock* cb) { return cfirst(cb, 3, buf, sizeof buf); }, false},
      {"fgetrcval 4", [](ControlBlock* cb) { return static_cast<int>(fgetrcval(cb, 4)); }, true},
      {"cdelete 1", [](ControlBlock* cb) { char s[] = "s07"; return cdelete(cb, 1, s, 7); }, false},
      {"clast 2", [](ControlBlock* cb) { return clast(cb, 2, buf, sizeof buf); }, false},
  };
}

class PositionAlloc : public AllocFailure, public ::testing::WithParamInterface<char> {};

// Without cache slots (cibufnum 0) the only allocations of the calls are
// position records, one at the first use of each index.
TEST_P(PositionAlloc, EveryFailedPositionRecordGivesMinus34AndTheFileStaysUsable) {
  const char mode = GetParam();
  ASSERT_EQ(cibufnum(0), 0);
  const std::string base = make_file("base.idx");
  const std::string path = dir_.file("run.idx");
  const std::vector<Step> steps = position_steps();

  // The sequence without faults: results, and which call makes each
  // allocation.
  std::vector<int> results;
  std::vector<int> owner;  // step of allocation k (1-based in owner[k - 1])
  copy_bytes(base, path);
  {
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    ASSERT_EQ(bopen(&cb, path.c_str(), mode, TVX_ACCESS_READWRITE, kKeys), 0);
    for (size_t i = 0; i < steps.size(); ++i) {
      AllocFaults count(0);
      results.push_back(steps[i].call(&cb));
      for (int a = 0; a < AllocFaults::counted(); ++a) owner.push_back(static_cast<int>(i));
    }
    ASSERT_EQ(mclose(&cb), 0);
  }
  // In a shared file cdelete tests the entry's record lock, a find in the
  // lock index (50).
  ASSERT_EQ(owner.size(), mode == 'E' ? 4u : 5u) << "one position record for each of the indexes 1..4 (and 50)";

  for (size_t k = 1; k <= owner.size(); ++k) {
    const size_t failing = static_cast<size_t>(owner[k - 1]);
    SCOPED_TRACE("allocation " + std::to_string(k) + ", in " + steps[failing].name);
    copy_bytes(base, path);
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    ASSERT_EQ(bopen(&cb, path.c_str(), mode, TVX_ACCESS_READWRITE, kKeys), 0);
    std::vector<int> got;
    int seen = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      const int nth = static_cast<int>(k) - seen;  // the kth of the whole sequence
      AllocFaults fail(nth > 0 ? nth : 0);
      got.push_back(steps[i].call(&cb));
      seen += AllocFaults::counted();
    }
    if (!steps[failing].accessor) {
      EXPECT_EQ(got[failing], TVX_E_NOMEM);
    }
    // The calls before it are untouched; so are the later calls on other
    // indexes (the failed one has no position: its next step starts over).
    for (size_t i = 0; i < failing; ++i) EXPECT_EQ(got[i], results[i]) << steps[i].name;
    EXPECT_EQ(mclose(&cb), 0) << "the library stays usable after -34";
    VerifyOptions opt;
    const VerifyResult v = verify_index_file(path, opt);
    EXPECT_TRUE(v.ok()) << v.summary();
    const bool added = got[2] == 0;
    int with_55 = 0;
    for (const StoredRecord& r : v.records) with_55 += r.ndx == 2 && r.rcval == 9;
    if (added) {
      EXPECT_EQ(with_55, 1) << "an acknowledged insert is on the disk";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PositionAlloc, ::testing::Values('E', 'S'),
                         [](const auto& info) { return info.param == 'E' ? "Exclusive" : "Shared"; });

// With cache slots, descents search nodes in place through entry tables
// allocated per slot; a table that cannot be allocated is replaced by a
// process-wide one, and no result changes.
TEST_F(AllocFailure, AFailedEntryTableChangesNoResult) {
  const std::string base = make_file("tables.idx", 300);
  // Positions first, without slots; then slots whose tables are not made
  // yet (a cache without slots can be restarted while the file is open).
  ASSERT_EQ(cibufnum(0), 0);
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  ASSERT_EQ(bopen(&cb, base.c_str(), 'E', TVX_ACCESS_READWRITE, kKeys), 0);
  char buf[16];
  for (int ndx = 1; ndx <= 3; ++ndx) ASSERT_EQ(cfirst(&cb, ndx, buf, sizeof buf), 0);
  ASSERT_EQ(cibufnum(8), 0);
  {
    AllocFaults fail(1, true);  // every table allocation fails
    for (int32_t i = 0; i < 10; ++i) {
      int32_t k = i * 10;
      EXPECT_EQ(cfind(&cb, 2, &k, 0, buf, sizeof buf), 0) << i;
      EXPECT_EQ(+cb.rcval, 0u);
      EXPECT_EQ(cfind(&cb, 3, &k, 0, buf, sizeof buf), 0) << i;
      char s[8];
      std::snprintf(s, sizeof s, "s%02d", i);
      EXPECT_EQ(cfind(&cb, 1, s, static_cast<uint32_t>(i), buf, sizeof buf), 0) << i;
      EXPECT_EQ(std::string(buf, cb.datalen), "d");
    }
    EXPECT_GT(AllocFaults::failed(), 0) << "the finds searched slots in place";
  }
  EXPECT_EQ(mclose(&cb), 0);
}

}  // namespace
}  // namespace tvx::test::rel
