// fuzz_mutation_test.cc - the fixed-seed mutation pass: a few thousand
// damaged files made from the corpus (corpus.h) with seeded mutations
// (mutator.h), each run through the fuzz harness (fuzz_harness.h).  The
// same harness runs under libFuzzer in make fuzz / make soak.
//
// It must never crash, read outside a buffer (the ASan leg) or hang, and
// the check, the repair and the rebuild must keep their promises on every
// input.
// What a damaged file makes the engine deliver is counted; the pending
// test asks that a walk over keys out of order or a broken sibling chain
// report damage instead of success.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "reliability/corpus.h"
#include "reliability/fault_sweep.h"
#include "reliability/fuzz_harness.h"
#include "reliability/mutator.h"
#include "reliability/pending.h"
#include "support/fault_env.h"
#include "support/process.h"

#if defined(__linux__)
#include <csignal>
#include <unistd.h>
#endif

namespace tvx::test::rel {
namespace {

// Inputs of the pass: a few thousand (fewer under Wine, where every file
// operation is slower); TVX_SOAK ten times as many.
int pass_inputs() {
#if defined(_WIN32)
  const int inputs = 150;
#else
  const int inputs = 3000;
#endif
  return soak_mode() ? inputs * 10 : inputs;
}

// TVX_MUTATION_INPUT=N runs input N of the pass alone (the same seed file
// and mutation seed as in the whole pass), to replay one the pass named.
int replayed_input() {
  const char* v = std::getenv("TVX_MUTATION_INPUT");
  return v && *v ? std::atoi(v) : -1;
}

#if defined(__linux__)
int g_current_input = -1;
// An input that keeps one call busy this long hangs the engine.
constexpr unsigned kHangSeconds = 30;
void on_hang(int) {
  char msg[96];
  const int n = std::snprintf(msg, sizeof msg, "mutation pass: input %d hangs\n", g_current_input);
  if (n > 0) (void)!write(2, msg, static_cast<size_t>(n));
  std::abort();
}
#endif

struct Pass {
  FuzzStats damaged;  // the mutated files
  FuzzStats valid;    // the corpus itself
  int seeds = 0;
  std::set<uint32_t> heights;  // of tree 0 over the corpus
  bool free_list = false;      // some seed has one
  int lock_waits_cut = 0;
  std::string corpus_error;
  std::vector<int> broken;  // the first inputs that broke a promise
  std::vector<int> delivered;  // the first inputs whose damage a walk delivered as success
  int inputs_run = 0;
};

std::string input_list(const std::vector<int>& inputs) {
  std::string s;
  for (int i : inputs) s += " " + std::to_string(i);
  return s;
}

const Pass& mutation_pass() {
  static Pass pass;
  static bool done = false;
  if (done) return pass;
  done = true;
  TempDir dir;
  const std::vector<Seed> seeds = make_corpus(dir.path(), &pass.corpus_error);
  pass.seeds = static_cast<int>(seeds.size());
  for (const Seed& s : seeds) {
    pass.heights.insert(s.height0);
    pass.free_list = pass.free_list || s.free_nodes > 0;
  }
  if (seeds.empty()) return pass;
  FaultEnv quiet;  // no fsync for thousands of throw-away files
  quiet.pass_flushes(false);
  quiet.set_lock_wait_limit(2000);
  ScopedEnv use(&quiet);
  const std::string path = dir.file("input.idx");
  for (const Seed& s : seeds) fuzz_one_file(s.bytes.data(), s.bytes.size(), path, &pass.valid);
#if defined(__linux__)
  std::signal(SIGALRM, on_hang);
#endif
  const int inputs = pass_inputs(), only = replayed_input();
  for (int i = only < 0 ? 0 : only; i < (only < 0 ? inputs : only + 1); ++i) {
    std::vector<uint8_t> bytes = seeds[static_cast<size_t>(i) % seeds.size()].bytes;
    mutate_file(&bytes, 0x5EED0000u + static_cast<uint32_t>(i));
#if defined(__linux__)
    g_current_input = i;
    alarm(kHangSeconds);
#endif
    const int before = pass.damaged.broken_promises();
    const int delivered = pass.damaged.out_of_order + pass.damaged.walk_bounds;
    // The repair and the rebuild on every other input keep the pass's time.
    fuzz_one_file(bytes.data(), bytes.size(), path, &pass.damaged, i % 2 == 0);
    ++pass.inputs_run;
    if (pass.damaged.broken_promises() != before && pass.broken.size() < 10) pass.broken.push_back(i);
    if (pass.damaged.out_of_order + pass.damaged.walk_bounds != delivered && pass.delivered.size() < 10)
      pass.delivered.push_back(i);
  }
#if defined(__linux__)
  alarm(0);
  std::signal(SIGALRM, SIG_DFL);
#endif
  pass.lock_waits_cut = quiet.lock_waits_cut();
  return pass;
}

TEST(MutationPass, DamagedFilesNeitherCrashNorHangTheLibrary) {
  const Pass& p = mutation_pass();
  ASSERT_TRUE(p.corpus_error.empty()) << p.corpus_error;
  ASSERT_EQ(p.seeds, 14) << "seven shapes in two byte orders";
  std::printf("corpus: %s\nmutated: %s\n", p.valid.summary().c_str(), p.damaged.summary().c_str());
  EXPECT_EQ(p.damaged.inputs, p.inputs_run);
  EXPECT_EQ(p.lock_waits_cut, 0);
  // The check, the repair and the rebuild keep their promises (one test
  // with the above: each test of the suite runs the pass on its own).
  const FuzzStats& d = p.damaged;
  SCOPED_TRACE("inputs that broke a promise:" + input_list(p.broken));
  EXPECT_EQ(d.check_bad_result, 0) << d.summary();
  EXPECT_EQ(d.sound_but_inconsistent, 0) << "a file the check calls sound reads inconsistently";
  EXPECT_EQ(d.repair_worse, 0) << "the repair made a sound file worse";
  if (replayed_input() >= 0) return;  // one input need not reach every path
  EXPECT_EQ(p.inputs_run, pass_inputs());
  // Most damage leaves a file that opens: the pass reaches the tree code.
  EXPECT_GT(p.damaged.opens, p.damaged.inputs);
  EXPECT_GT(p.damaged.walks, p.damaged.inputs);
  // The pass reaches every path: findings, repairs and rebuilds.
  EXPECT_GT(d.checks_found, 0);
  EXPECT_GT(d.checks_sound, 0);
  EXPECT_GT(d.repairs_done, 0);
  EXPECT_GT(d.repaired_sound, 0);
  EXPECT_GT(d.rebuilds_done, d.inputs / 4);
}

TEST(MutationPass, TheCorpusReadsCleanly) {
  const Pass& p = mutation_pass();
  EXPECT_EQ(p.heights, (std::set<uint32_t>{1, 2, 3, 4})) << "trees of one to four levels";
  EXPECT_TRUE(p.free_list);
  EXPECT_EQ(p.valid.refused, 0);
  EXPECT_EQ(p.valid.out_of_order, 0);
  EXPECT_EQ(p.valid.directions_differ, 0);
  EXPECT_EQ(p.valid.find_misses, 0);
  EXPECT_EQ(p.valid.walk_bounds, 0);
  EXPECT_GT(p.valid.inserts_ok, 0);
  EXPECT_EQ(p.valid.checks_sound, p.valid.checks);
  EXPECT_EQ(p.valid.repaired_sound, p.valid.repairs);
  EXPECT_EQ(p.valid.rebuilds_done, p.valid.rebuilds);
  EXPECT_EQ(p.valid.broken_promises(), 0) << p.valid.summary();
}

TEST(MutationPass, DamageIsReportedNotDeliveredAsSuccess) {
  const Pass& p = mutation_pass();
  SCOPED_TRACE("inputs delivered as success (replay one with TVX_MUTATION_INPUT=N):" + input_list(p.delivered));
  EXPECT_EQ(p.damaged.out_of_order, 0) << p.damaged.summary();
  EXPECT_EQ(p.damaged.walk_bounds, 0) << "a sibling chain with a cycle is walked without end";
}

// A rebuilt file must open and be sound.
TEST(MutationPass, EveryRebuiltFileIsSound) {
  const Pass& p = mutation_pass();
  EXPECT_EQ(p.damaged.rebuild_unsound, 0) << "inputs that broke a promise:" << input_list(p.broken);
}

// ... and read back consistently: every entry a walk delivers is found.
TEST(MutationPass, EveryRebuiltFileReadsBackConsistently) {
  TVX_SKIP_PENDING(
      "a whole record whose damaged type-3/5 key lies 2^31 or more from the other keys of its index is copied into "
      "the new file like any other (the rebuild cannot tell it from a key the host stored); under the wrapped "
      "difference finds of it or of its neighbours miss, and z_bcheck, which compares neighbours only, calls the "
      "file sound");
  const Pass& p = mutation_pass();
  EXPECT_EQ(p.damaged.rebuild_inconsistent, 0) << p.damaged.summary();
}

// What one direction or a find sees against another: a right link that
// skips a leaf, or a changed separator in a branch, is met by no walk
// that could tell.
TEST(MutationPass, WalksBothWaysAndFindsAgreeOnADamagedFile) {
  TVX_SKIP_PENDING(
      "a forward walk follows a right link that skips a leaf, and a changed separator makes cfind miss an entry "
      "walks deliver: telling either takes the consistency check");
  const Pass& p = mutation_pass();
  EXPECT_EQ(p.damaged.directions_differ, 0) << p.damaged.summary();
  EXPECT_EQ(p.damaged.find_misses, 0);
}

}  // namespace
}  // namespace tvx::test::rel
