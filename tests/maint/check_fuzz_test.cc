// check_fuzz_test.cc - the checks on damaged files: a seeded pass of a few
// hundred files made from the corpus by the mutator, and leaves whose
// entries were shuffled.
//
// Neither check may crash, read outside a buffer (the ASan leg) or hang
// on any of them; the repair never loses an entry from both the file and
// its rejects file; and a file whose only damage is the order of leaf
// entries is sound again after the repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "btree/tree_verifier.h"
#include "maint/check_fixture.h"
#include "reliability/mutator.h"
#include "support/fault_env.h"

#if defined(__linux__)
#include <csignal>
#include <unistd.h>
#endif

namespace tvx::test {
namespace {

#if defined(_WIN32)
constexpr int kInputs = 60;  // every file operation is slower under Wine
#else
constexpr int kInputs = 400;
#endif

#if defined(__linux__)
int g_input = -1;
constexpr unsigned kHangSeconds = 30;
void on_hang(int) {
  char msg[80];
  const int n = std::snprintf(msg, sizeof msg, "check pass: input %d hangs\n", g_input);
  if (n > 0) (void)!write(2, msg, static_cast<size_t>(n));
  std::abort();
}
#endif

using Entries = std::map<std::vector<uint8_t>, int>;

// The entries of the leaves of `seed` that `damaged` still holds byte for
// byte.
Entries undamaged_leaf_entries(const std::vector<uint8_t>& seed, const std::vector<uint8_t>& damaged) {
  Entries out;
  RawFile f(seed);
  for (uint32_t n = 0; n < f.nodes(); ++n) {
    const size_t at = kFirstNodeOffset + kNodeSize * n;
    if (f.header(n).level != 0 || damaged.size() < at + kNodeSize ||
        !std::equal(seed.begin() + at, seed.begin() + at + kNodeSize, damaged.begin() + at))
      continue;
    for (uint32_t off : f.entries(n)) out[{f.node(n) + off, f.node(n) + off + f.node(n)[off] + 1}]++;
  }
  return out;
}

bool is_finding(int32_t code) { return code <= -201 && code >= -214; }

TEST(CheckFuzz, DamagedFilesNeitherCrashNorHangAndTheRepairLosesNoEntry) {
  const auto& seeds = sound_files();
  ASSERT_FALSE(seeds.empty());
  TempDir dir;
  FaultEnv quiet;  // no flushes to the disk for hundreds of throw-away files
  quiet.pass_flushes(false);
  ScopedEnv use(&quiet);
  const std::string p = dir.file("input.idx"), rej = dir.file("input.rej");
  int opened = 0, found = 0, repaired = 0, sound_after = 0;
#if defined(__linux__)
  std::signal(SIGALRM, on_hang);
#endif
  for (int i = 0; i < kInputs; ++i) {
    SCOPED_TRACE(i);
    const rel::Seed& s = seeds[static_cast<size_t>(i) % seeds.size()];
    std::vector<uint8_t> bytes = s.bytes;
    rel::mutate_file(&bytes, 0xC4EC0000u + static_cast<uint32_t>(i));
    write_file(p, bytes);
    std::remove(rej.c_str());
#if defined(__linux__)
    g_input = i;
    alarm(kHangSeconds);
#endif
    int32_t node = 0, code = 0;
    const int before = bcheck_file(p, &node, &code, 'E', TVX_ACCESS_READ);
    if (before != kNotOpened) {
      ++opened;
      EXPECT_TRUE(before == 0 || (before == -1 && is_finding(code))) << before << " " << code;
      found += before == -1;
    }
    const Entries kept = undamaged_leaf_entries(s.bytes, bytes);
    const std::vector<TvxKeyDesc> kd = descs_of(p);
    const int rc = z_ccheck(p.c_str(), rej.c_str(), kd.data(), nullptr);
    if (rc == 0 || rc == -13 || rc == -40) {
      ++repaired;
      Entries after = leaf_entries(p);
      for (const auto& [e, c] : leaf_entries(rej)) after[e] += c;
      for (const auto& [e, c] : kept) EXPECT_GE(after[e], c) << "an entry of an undamaged leaf is lost";
      const int again = bcheck_file(p, &node, &code, 'E', TVX_ACCESS_READ);
      EXPECT_TRUE(again == kNotOpened || again == 0 || (again == -1 && is_finding(code))) << again;
      sound_after += again == 0;
    }
  }
#if defined(__linux__)
  alarm(0);
  std::signal(SIGALRM, SIG_DFL);
#endif
  std::printf("check pass: %d inputs, %d opened, %d with a finding, %d repaired, %d sound after the repair\n",
              kInputs, opened, found, repaired, sound_after);
  EXPECT_GT(opened, kInputs / 2);
  EXPECT_GT(found, 0);
}

// One leaf of each seed with its entries in a random order: the repair
// takes out what is out of order (broken chains whole) and leaves a file
// that passes z_bcheck and the verifier, with every entry in the file or
// the rejects file.
TEST(CheckFuzz, ShuffledLeavesAreRepairedIntoSoundFiles) {
  TempDir dir;
  const std::string p = dir.file("shuffled.idx"), rej = dir.file("shuffled.rej");
  int shuffled = 0;
  for (const rel::Seed& s : sound_files()) {
    for (uint32_t round = 0; round < 3; ++round) {
      SCOPED_TRACE(s.name + " round " + std::to_string(round));
      RawFile f(s.bytes);
      std::mt19937 rng(round * 7919u + static_cast<uint32_t>(s.name.size()));
      std::vector<uint32_t> leaves;
      for (uint32_t n = 0; n < f.nodes(); ++n)
        if (f.header(n).level == 0 && f.header(n).count >= 3) leaves.push_back(n);
      if (leaves.empty()) continue;
      const uint32_t leaf = leaves[rng() % leaves.size()];
      std::vector<std::vector<uint8_t>> es;
      for (uint32_t off : f.entries(leaf)) es.push_back({f.node(leaf) + off, f.node(leaf) + off + f.node(leaf)[off] + 1});
      const auto sorted = es;
      while (es == sorted) std::shuffle(es.begin(), es.end(), rng);
      f.set_entries(leaf, es);
      write_file(p, f.bytes());
      std::remove(rej.c_str());
      ++shuffled;
      const Entries all = leaf_entries(p);

      int32_t node = 0, code = 0;
      EXPECT_EQ(bcheck_file(p, &node, &code), -1);
      EXPECT_EQ(node, static_cast<int32_t>(leaf));
      const std::vector<TvxKeyDesc> kd = descs_of(p);
      EXPECT_EQ(z_ccheck(p.c_str(), rej.c_str(), kd.data(), nullptr), -13);
      EXPECT_EQ(bcheck_file(p, &node, &code), 0) << code << " at " << node;
      VerifyOptions opt;
      opt.segtabs[9] = rel::fuzz_segments();
      const VerifyResult v = verify_index_file(p, opt);
      EXPECT_TRUE(v.ok()) << v.summary(5);
      Entries both = leaf_entries(p);
      for (const auto& [e, c] : leaf_entries(rej)) both[e] += c;
      EXPECT_EQ(both, all);
    }
  }
  EXPECT_GT(shuffled, 20);
}

}  // namespace
}  // namespace tvx::test
