// fault_injection_test.cc - every workload with a fault at every storage
// call (one EIO, EIO from there on, a short count, a full disk), in every
// write policy, exclusive and shared (sweep_cases.h).
//
// What must hold after each run (fault_sweep.h): every call returned; no
// call returned 0 while one of its writes or flushes failed; reads gave
// what the model holds; and once the fault is lifted the file reopens
// (after the recovery the marker asks for) valid with every acknowledged
// entry, or is refused - under policy 0, and under policy 4 by its marker
// where no backup image can undo the access.  Never a clean open with
// entries missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/fault_env.h"
#include "support/process.h"
#include "tarvex.h"

#include "reliability/pending.h"
#include "reliability/sweep_cases.h"

namespace tvx::test::rel {
namespace {

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  const SweepReport& report() { return fault_report(GetParam()); }
};

// The properties that hold today, each checked under its own name.
const std::vector<SweepProperty>& holding_properties() {
  static const std::vector<SweepProperty> kProperties = {
      // The sweep gets through every run (no crash, no lock wait without
      // end), and the engine reads a reopened file as the verifier does.
      {"EveryRunEndsAndTheRunWithoutFaultsIsClean", {"hang", "engine-disagrees", "base-file-damaged"}},
      {"NoCallReturnsSuccessForAFailedWrite", {"ok-after-failed-write"}},
      {"FailedFlushesAreReported", {"ok-after-failed-flush"}},
      {"FailuresGiveTheirOwnCodes", {"wrong-code"}},
      {"AFailedOpenOrCreateLeavesNothingOpenOrBehind", {"failed-open-left-open", "failed-create-left-file"}},
      {"ReadsDuringFaultsGiveTheModelsEntries", {"wrong-read"}},
  };
  return kProperties;
}

// Without the marker (write policies 0-3) the reopen runs the check and,
// on a finding, the repair (repair_unmarked in support/recovery.h).  What
// holds: every run's file checks sound or is repaired, and afterwards
// holds every entry acknowledged for good under its policy (session.h),
// with nothing made up - except what a node written in part destroyed,
// which the sweep counts apart.
const SweepProperty kUnmarkedRepaired = {"AcknowledgedEntriesSurviveOrTheCheckFindsAndRepairs",
                                         repaired_file_categories()};

// A failed write puts the block in its error state: nothing more of it
// reaches the file.  What reached the file before the failure is a prefix
// of the change that was under way - a split whose parent never learnt of
// the new node, a node freed but still linked - and no order of the writes
// makes every prefix of a split a whole tree.  Under policy 4 the marker
// stays set over such a file, and the recovery undoes the access from the
// backup image, or without one clears the marker and goes on with the
// check and repair; either way every acknowledged entry is there.
const SweepProperty kMarkedRestoredOrRefused = {
    "AcknowledgedEntriesSurviveOrTheFileIsRefused",
    {"lost-entry", "wrong-entry", "unknown-entry", "damage-opened-clean", "refused", "repair-failed"}};

// Every step of the documented recovery succeeds on the file a fault left.
const SweepProperty kRecoverySucceeds = {"TheRecoveryRunsThrough", {"recovery-failed"}};

// One sweep per case; every property is read from its report.
TEST_P(FaultSweep, EveryPropertyHolds) {
  const SweepReport& r = report();
  std::printf("%s", r.summary().c_str());
  {
    SCOPED_TRACE("EveryRunEndsAndTheRunWithoutFaultsIsClean");
    EXPECT_GT(r.runs, 0);
    EXPECT_GT(r.injected, 0);
    EXPECT_TRUE(r.unfaulted.empty()) << r.summary();
  }
  expect_properties(r, holding_properties());
  expect_properties(r, {checked_sound_property(), kRecoverySucceeds});
  if (unmarked_pending_fault(GetParam())) return;  // FaultSweepUnmarked below
  expect_properties(r, {GetParam().config.policy == TVX_POLICY_MARKER ? kMarkedRestoredOrRefused : kUnmarkedRepaired});
}

class FaultSweepUnmarked : public FaultSweep {};

// The cases where it does not hold yet; EveryPropertyHolds checks it for
// the others.
TEST_P(FaultSweepUnmarked, AcknowledgedEntriesSurviveOrTheCheckFindsAndRepairs) {
  TVX_SKIP_PENDING(unmarked_pending_fault(GetParam()));
  expect_properties(report(), {GetParam().config.policy == TVX_POLICY_MARKER ? kMarkedRestoredOrRefused
                                                                             : kUnmarkedRepaired});
}

std::vector<SweepCase> unmarked_pending_cases() {
  std::vector<SweepCase> out;
  for (const SweepCase& c : sweep_cases())
    if (unmarked_pending_fault(c)) out.push_back(c);
  return out;
}

// TVX_REL_RUN="update E 0 3 69 eio" replays one run of a sweep with every
// call traced (workload, mode, policy, cache slots, call number, fault
// kind: eio, eio+ (from there on), short, full); with TVX_REL_IO=1 also
// every storage call with its file and position.
TEST(FaultReplay, OneRunTraced) {
  const char* wanted = std::getenv("TVX_REL_RUN");
  if (!wanted) GTEST_SKIP() << "set TVX_REL_RUN to replay one run";
  char name[32] = {}, mode = 'E', kind[16] = {};
  int policy = 0, buffers = 100, n = 0;
  ASSERT_EQ(std::sscanf(wanted, "%31s %c %d %d %d %15s", name, &mode, &policy, &buffers, &n, kind), 6) << wanted;
  const Workload* w = find_workload(name);
  ASSERT_NE(w, nullptr) << name;
  const std::string k = kind;
  const FaultKind fk = k == "short" ? FaultKind::kShort : k == "full" ? FaultKind::kDiskFull : FaultKind::kError;
  const SweepReport r = replay_fault(*w, RunConfig{mode, policy, buffers, w->rebal}, n, fk, k == "eio+" || k == "full");
  std::printf("%s", r.summary().c_str());
}

// Replays run `call` of the named workload and expects it to end clean:
// one run, no violation.
void expect_clean_replay(const char* workload, const RunConfig& config, int call, FaultKind kind, bool persistent) {
  const Workload* w = find_workload(workload);
  ASSERT_NE(w, nullptr) << workload;
  const SweepReport r = replay_fault(*w, config, call, kind, persistent);
  EXPECT_EQ(r.runs, 1);
  EXPECT_TRUE(r.violations.empty()) << r.summary();
}

// One run the sweep found losing acknowledged entries under the marker
// policy (exclusive, a cache of 3 slots): a transient EIO at the read of
// the right neighbour whose link a leaf split turns.  The split had cut
// the leaf in two in the cache; the read's failure used to leave the block
// usable, and the write-back at the end of the access wrote the half-made
// split (the neighbour's link, the parent's separator missing) with the
// marker cleared, so later calls and the close gave 0 and the reopened
// file missed entries no call had touched.  A failed read inside a change
// now puts the block in its error state, as a failed write does.
TEST(FaultReplay, AFailedReadInsideASplitLeavesTheFileWhole) {
  expect_clean_replay("mixed", RunConfig{'E', TVX_POLICY_MARKER, 3, true}, 19, FaultKind::kError, false);
}

// Runs of the image workload (exclusive, policy 4, 3 slots) whose
// recovery used to open a half-written file clean: an EIO at the image's
// flush in the write-back at the end of the first access (69; the block
// stayed usable and a later read wrote an evicted node of the half-made
// change), and one at a node write of that write-back (71).  Either way
// imagerest must give the file back as it was before that access.
TEST(FaultReplay, AFailedWriteBackWithAnImageIsUndoneByTheRestore) {
  for (int call : {69, 71}) {
    SCOPED_TRACE(call);
    expect_clean_replay("image", RunConfig{'E', TVX_POLICY_MARKER, 3, false}, call, FaultKind::kError, false);
  }
}

// Runs of files without the marker that lost acknowledged entries, each
// replayed (a cache of 100 slots):
//   - csave under policy 3, an EIO at the write of the leaf it replaces
//     the entry in: the write failed as if it were the whole change and
//     left the block usable with the old entry taken out, which the next
//     write of the leaf made final;
//   - cdelete under policy 2, EIO from the write of a freed leaf on: the
//     header, written at once, named the node as the free list's head
//     while the node waited in the cache, so the disk kept it as a leaf
//     with the deleted entry, which the rebuild brought back;
//   - shared: a root split and a split of a leaf that was already dirty
//     (the first fragment of an add), an EIO inside the write-back at the
//     end of the access: the write-back went most recently used first, so
//     the node that gave entries away reached the disk before the new
//     node that took them.
// Each time the file must pass the check or be repaired whole.
TEST(FaultReplay, AFileWithoutTheMarkerKeepsItsEntriesThroughTheCheckAndRepair) {
  struct Run {
    const char* workload;
    char mode;
    int policy, call;
    bool persistent;
  };
  const Run runs[] = {{"update", 'E', TVX_POLICY_ALL, 12, false},
                      {"delete", 'E', TVX_POLICY_LEAVES, 44, true},
                      {"rootsplit", 'S', TVX_POLICY_LAZY, 30, false},
                      {"fragments", 'S', TVX_POLICY_LAZY, 36, false}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.workload);
    const Workload* w = find_workload(run.workload);
    ASSERT_NE(w, nullptr);
    expect_clean_replay(run.workload, RunConfig{run.mode, run.policy, 100, w->rebal}, run.call, FaultKind::kError,
                        run.persistent);
  }
}

// Runs of the transaction workloads (policy 4) that opened clean with the
// free-node list naming a node that never became free: a full disk from a
// write on, where the first write refused is a record of the backup image
// (the image file grows, the index file does not).  transend frees the
// log's nodes; the before-image of one of them could not be written, so
// its node write was refused, but the block stayed usable: the write-back
// at the end of the access wrote the header with that node at the head of
// the free list, and cleared the marker.  A failed write of a
// before-image now puts the block in its error state, as a failed flush of
// the image does, so the marker stays and imagerest undoes the access.
TEST(FaultReplay, AFailedBeforeImageWriteLeavesTheMarkerForTheRestore) {
  struct Run {
    const char* workload;
    char mode;
    int buffers, call;
  };
  for (const Run& run : {Run{"trans1", 'E', 3, 417}, Run{"trans1", 'S', 100, 457}, Run{"trans3", 'E', 3, 261},
                         Run{"trans3", 'S', 100, 321}}) {
    SCOPED_TRACE(std::string(run.workload) + " " + run.mode + " " + std::to_string(run.call));
    const Workload* w = find_workload(run.workload);
    ASSERT_NE(w, nullptr);
    expect_clean_replay(run.workload, RunConfig{run.mode, TVX_POLICY_MARKER, run.buffers, w->rebal}, run.call,
                        FaultKind::kDiskFull, true);
  }
}

// A short write of the marker moved one of its two bytes: setting it left
// 0x00BD, clearing it 0x3300.  The open took either for clean, though the
// write that set or cleared it failed and the access behind it stopped
// half way (here with a backup image that could have undone it).  Any
// value but 0 now reads as set (and the rest of a short write is written,
// see below).
TEST(FaultReplay, ATornMarkerReadsAsSet) {
  for (auto [mode, buffers, call] : {std::tuple{'E', 3, 161}, std::tuple{'S', 100, 111}}) {
    SCOPED_TRACE(call);
    expect_clean_replay("image", RunConfig{mode, TVX_POLICY_MARKER, buffers, false}, call, FaultKind::kShort, false);
  }
}

// Runs (exclusive, policy 4, 3 slots) whose file opened clean with a
// record cut short or an entry gone: a transient EIO at the seek of a node
// read inside the insert of a record of several pieces, at the locate of a
// later piece with the first ones stored.  The call failed with -30, but
// the block stayed usable and the end of the access wrote the record cut
// short (a piece without its successor) and cleared the marker.
// Such a failure now puts the block in its error state: the marker stays,
// the file is refused until the recovery, and the recovery (clrwrit, the
// check and the repair) gives back every acknowledged entry - but where a
// replacement spanning leaves was cut short (the pending fault of the
// update workload).
TEST(FaultReplay, AFailedReadInAHalfMadeInsertKeepsTheMarker) {
  for (auto [name, call] : {std::pair{"fragments", 27}, std::pair{"update", 216}}) {
    SCOPED_TRACE(name);
    const Workload* w = find_workload(name);
    const RunConfig config{'E', TVX_POLICY_MARKER, 3, w->rebal};
    const SweepReport r = replay_fault(*w, config, call, FaultKind::kError, false);
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.marker_cleared, 1);
    EXPECT_EQ(r.refused, 0);
    if (!unmarked_pending_fault(SweepCase{name, config})) {
      EXPECT_TRUE(r.violations.empty()) << r.summary();
    }
  }
}

// Runs of files without the marker that reopened clean, checked sound and
// yet missed an acknowledged entry (or held one never written): a short
// count at the write of a leaf (shared policy 0; exclusive policy 1 with 3
// slots).  The write was taken as failed with half the node in the file,
// new entries up to the cut and the old bytes behind it; where those were
// zeros the cut last entry read as a whole one with a shorter key.  A
// short count now goes on with the rest of the write, so the node reaches
// the file whole and the call succeeds.
TEST(FaultReplay, AShortWriteIsFinishedNotLeftTorn) {
  for (auto [mode, policy, buffers, call] : {std::tuple{'S', TVX_POLICY_LAZY, 100, 93},
                                             std::tuple{'E', TVX_POLICY_HEADER, 3, 84}}) {
    SCOPED_TRACE(call);
    const SweepReport r =
        replay_fault(*find_workload("create"), RunConfig{mode, policy, buffers, false}, call, FaultKind::kShort, false);
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.check_found, 0);
    EXPECT_TRUE(r.violations.empty() && r.torn_losses.empty()) << r.summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Workloads, FaultSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const auto& info) { return case_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Workloads, FaultSweepUnmarked, ::testing::ValuesIn(unmarked_pending_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace tvx::test::rel

namespace tvx::test::rel {
namespace {

const TvxKeyDesc kLongKeys[] = {{2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};

// Index 2 of the file holds the keys 0, step, 2 step ... below `end`,
// each with `data`, and nothing else.
void expect_entries(const std::string& path, int32_t step, int32_t end, const std::string& data) {
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  ASSERT_EQ(bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READ, kLongKeys), 0);
  char buf[16];
  int32_t want = 0;
  int rc = cfirst(&cb, 2, buf, sizeof buf);
  for (; rc == 0; rc = cnext(&cb, 2, buf, sizeof buf), want += step) {
    int32_t k;
    std::memcpy(&k, cb.keyptr, 4);
    EXPECT_EQ(k, want);
    EXPECT_EQ(std::string(buf, cb.datalen), data);
  }
  EXPECT_EQ(rc, TVX_E_FAIL);
  EXPECT_EQ(want, end);
  EXPECT_EQ(mclose(&cb), 0);
}

// Creates `path` under write policy 3 with the keys 0 .. n-1 of index 2,
// each with "durable"; the block stays open.
void create_with_keys(ControlBlock* cb, const std::string& path, int32_t n) {
  std::memset(cb, 0, sizeof *cb);
  ASSERT_EQ(bcreate(cb, path.c_str(), 'E', TVX_ORDER_HOST, kLongKeys), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_ALL), 0);
  for (int32_t k = 0; k < n; k++) ASSERT_EQ(cdupadd(cb, 2, &k, 0, "durable", 7), 0);
}

// The first key from 150 on whose add splits a leaf (the file hands out
// a node), found in a file of its own built the same way.
int32_t first_splitting_key(const std::string& path) {
  ControlBlock cb;
  create_with_keys(&cb, path, 150);
  int32_t k = 150;
  for (; k < 2000; k++) {
    const uint32_t before = cb.nodenext;
    if (cdupadd(&cb, 2, &k, 0, "durable", 7) != 0 || cb.nodenext != before) break;
  }
  mclose(&cb);
  return k;
}

// A write that fails in the middle of a change of several nodes (here a
// split) puts the block in its error state: it writes nothing more (no
// header over the good one), every access gives -8, and the close gives
// -4 and closes.  The file keeps what reached it before: here every entry
// acknowledged under write policy 3.
// A file of `keys` keys (create_with_keys) in a directory of its own, and
// the key whose add would split a leaf.
struct KeyFile {
  explicit KeyFile(int32_t keys) : split(first_splitting_key(dir.file("probe.idx"))) {
    create_with_keys(&cb, path, keys < 0 ? split : keys);
  }
  TempDir dir;
  const std::string path = dir.file("keys.idx");
  const int32_t split;
  ControlBlock cb;
};

TEST(WriteErrorState, AFailedWriteInAChangeWritesNothingMore) {
  KeyFile f(-1);
  const std::string& path = f.path;
  const int32_t split = f.split;
  ControlBlock& cb = f.cb;
  ASSERT_LT(split, 2000);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.pass_flushes(false);
    fault.fail_at(EnvOp::kWrite, 1);
    int32_t k = split;
    EXPECT_LT(cdupadd(&cb, 2, &k, 0, "lost", 4), 0);
    EXPECT_EQ(cdupadd(&cb, 2, &k, 0, "lost", 4), TVX_E_WRITE);
    char buf[16];
    EXPECT_EQ(cfirst(&cb, 2, buf, sizeof buf), TVX_E_WRITE);
    EXPECT_EQ(strtwrit(&cb), TVX_E_WRITE);
    EXPECT_EQ(mclose(&cb), TVX_E_HEADER);
    EXPECT_EQ(fault.calls(EnvOp::kWrite), 1) << "nothing is written after the failed write";
  }
  EXPECT_NE(cb.openstate, 'O');
  expect_entries(path, 1, split, "durable");
}

// A failed write of a change that touched one leaf alone leaves the tree
// whole in memory: the call fails, the block stays usable, and the leaf
// reaches the file with the next write of it.  Whether the failed call's
// entry stays is the call's uncertainty; the file agrees with the block.
TEST(WriteErrorState, AFailedWriteOfOneLeafFailsTheCallAlone) {
  KeyFile f(150);
  ControlBlock& cb = f.cb;
  ASSERT_GT(f.split, 151);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 1);
    int32_t k = 150;
    EXPECT_EQ(cdupadd(&cb, 2, &k, 0, "durable", 7), TVX_E_WRITE);
    EXPECT_EQ(+cb.wfailed, 0);
    char buf[16];
    const int found = cfind(&cb, 2, &k, 0, buf, sizeof buf);
    EXPECT_TRUE(found == 0 || found == TVX_E_FAIL || found > 0) << found;
    if (found != 0) {
      EXPECT_EQ(cdupadd(&cb, 2, &k, 0, "durable", 7), 0);
    }
    k = 151;
    EXPECT_EQ(cdupadd(&cb, 2, &k, 0, "durable", 7), 0);
    EXPECT_EQ(mclose(&cb), 0);
  }
  expect_entries(f.path, 1, 152, "durable");
}

// A write-back that fails (here the close's) leaves nothing made half way
// in memory: the block stays open with all of it, and the next close
// writes it all.
TEST(WriteErrorState, AFailedWriteBackIsWrittenWholeByTheNextClose) {
  TempDir dir;
  const std::string path = dir.file("back.idx");
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  ASSERT_EQ(bcreate(&cb, path.c_str(), 'E', TVX_ORDER_HOST, kLongKeys), 0);
  ASSERT_EQ(csetfile(&cb, TVX_POLICY_LAZY), 0);
  for (int32_t k = 0; k < 400; k++) ASSERT_EQ(cdupadd(&cb, 2, &k, 0, "lazy", 4), 0);
  {
    FaultEnv fault;
    ScopedEnv use(&fault);
    fault.fail_at(EnvOp::kWrite, 2);
    EXPECT_EQ(mclose(&cb), TVX_E_HEADER);
    EXPECT_EQ(cb.openstate, 'O');
    EXPECT_EQ(mclose(&cb), 0);
  }
  expect_entries(path, 1, 400, "lazy");
}

}  // namespace
}  // namespace tvx::test::rel
