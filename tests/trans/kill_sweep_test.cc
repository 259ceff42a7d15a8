// kill_sweep_test.cc - a writer running transactions in a loop (job
// trans_loop, kill_workload.h) is killed at a random moment (SIGKILL on
// Linux, TerminateProcess on Windows), round after round on the same file.
// After each kill the file is recovered as documented and must hold
// exactly the transactions the writer saw end (plus, when the kill fell
// inside a transend, possibly that one), pass the tree verifier, have an
// empty bookkeeping index 46 and open with bopen; in mode 1 the mirror
// equals the file when the kill fell between calls.  Without a backup
// image a kill inside a write access may tear it (documented): those
// rounds check only that recovery runs, and the next round starts again
// from the file as it was before the round.
//
// make test kills the writer 7 times in each of three cases; make soak
// (TVX_SOAK) 150 times in each of seven.  The delays come from a fixed seed;
// TVX_KILL_SEED=n picks another.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/process.h"
#include "support/recovery.h"
#include "trans/kill_workload.h"
#include "trans/trans_fixture.h"

namespace tvx::test {
namespace {

constexpr int kMaxDelayMs = 200;

// The writer pauses between transactions (pause_ms): kills then also fall
// between write accesses, where the mirror is compared and where a file
// without an image can be judged.
struct KillCase {
  const char* name;
  int mode;
  char open;
  int order;  // byte order of the file
  bool image;
  int pause_ms;
  bool soak_only;
};

constexpr int kHost = TVX_ORDER_HOST, kReversed = TVX_ORDER_REVERSED;
const KillCase kKillCases[] = {
    {"Mode1MirrorImageShared", 1, 'S', kHost, true, 4, false},
    {"Mode3ImageExclusiveReversed", 3, 'E', kReversed, true, 2, false},
    {"Mode3Shared", 3, 'S', kHost, false, 25, false},
    {"Mode3ImageShared", 3, 'S', kHost, true, 2, true},
    {"Mode1MirrorImageSharedReversed", 1, 'S', kReversed, true, 4, true},
    {"Mode1MirrorImageExclusive", 1, 'E', kHost, true, 4, true},
    {"Mode1MirrorExclusiveReversed", 1, 'E', kReversed, false, 25, true},
};

// The first entry in which two contents differ, for failure messages.
std::string first_difference(const KillContent& got, const KillContent& want) {
  for (const auto& [id, data] : want) {
    auto it = got.find(id);
    if (it == got.end()) return "entry " + std::to_string(id.second) + " missing";
    if (it->second != data) return "entry " + std::to_string(id.second) + " holds '" + it->second + "'";
  }
  for (const auto& [id, data] : got)
    if (!want.count(id)) return "entry " + std::to_string(id.second) + " should not be there";
  return "";
}

bool soak() { return std::getenv("TVX_SOAK") != nullptr; }

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

// What a round found.
struct KillTally {
  int kills = 0, checked = 0, torn = 0;
  int ended = 0;           // transactions seen ended and found in the file
  int in_flight_kept = 0;  // a transend cut by the kill that had completed
  int rolled_back = 0, restored = 0, image_older = 0, mirror_checks = 0, untidy = 0;
};

class KillSweep : public TransTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    Block cb;
    make(cb, "f.idx", GetParam().order, 'E');
    for (const auto& [id, data] : kill_base_content())
      ASSERT_EQ(add_entry(cb, static_cast<int>(id.second), data), 0);
    cb.close();
    if (GetParam().image) {
      ControlBlock img{};
      ASSERT_EQ(ccreate(&img, path("f.img").c_str()), 0);
      ASSERT_EQ(mclose(&img), 0);
    }
  }

  // Index 1 as stored, with the verifier's verdict; leaks a kill may
  // leave (nodes taken but not yet linked, or cleared behind the end an
  // image restored: the file keeps its length) count as untidy, not damage.
  KillContent stored(bool* untidy) {
    const VerifyResult v = verify_index_file(path("f.idx"));
    for (const std::string& f : v.findings) {
      const bool leak = f.find("is neither in a tree nor on the free-node list") != std::string::npos ||
                        f.find("of the never-used reserve") != std::string::npos ||
                        f.find(", longer than nodesize") != std::string::npos;
      if (leak) *untidy = true;
      else ADD_FAILURE() << f;
    }
    KillContent c;
    for (const StoredRecord& r : v.records) {
      EXPECT_NE(r.ndx, 46) << "bookkeeping key left";
      if (r.ndx == 1) c[{r.key, r.rcval}] = r.data;
    }
    return c;
  }

  // One round: the writer from transaction done + 1 on, killed after
  // `delay_ms`; then recovery and the checks.  Updates done and model.
  void round(int delay_ms, int* done, KillContent* model, KillTally* t) {
    const KillCase& c = GetParam();
    const std::string main = path("f.idx"), mirror = path("m.idx");
    const std::vector<uint8_t> before = read_file(main);
    if (c.mode == 1) write_file(mirror, before);
    for (const char* f : {"ended", "phase", "ready"}) std::remove(path(f).c_str());
    {
      ChildProcess writer({"trans_loop", main, c.mode == 1 ? mirror : "-", c.image ? path("f.img") : "-",
                           std::to_string(c.mode), std::string(1, c.open), std::to_string(*done + 1),
                           std::to_string(c.pause_ms), path("ended"), path("phase"), path("ready")});
      ASSERT_TRUE(writer.started());
      ASSERT_TRUE(wait_for_file(path("ready")));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ASSERT_EQ(writer.kill(), kChildKilled) << "the writer stopped on its own";
    }
    t->kills++;
    // The transactions the writer saw end, in order from done + 1.
    int ended = *done;
    KillContent want = *model;
    {
      const std::string lines = text_of(path("ended"));
      size_t at = 0;
      for (size_t nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1) {
        ASSERT_EQ(std::atoi(lines.substr(at, nl - at).c_str()), ended + 1) << lines;
        kill_apply(&want, ++ended);
      }
    }
    const std::string phase = text_of(path("phase"));
    ASSERT_EQ(phase.size(), 1u);
    if (c.mode == 1 && phase == "0") {
      t->mirror_checks++;
      EXPECT_TRUE(read_file(mirror) == read_file(main)) << "mirror differs after transaction " << ended;
    }
    const RecoverySteps r = recover_file(main, c.image ? path("f.img") : "");
    t->rolled_back += r.rolled_back;
    t->restored += r.restored;
    t->image_older += r.image_older;
    if (r.marker && !c.image) {
      // A write access the kill may have torn, and no image to undo it.
      t->torn++;
      write_file(main, before);
      return;
    }
    EXPECT_EQ(r.failed, "") << "transaction " << ended << ", phase " << phase;
    bool untidy = false;
    const KillContent got = stored(&untidy);
    t->untidy += untidy;
    KillContent next = want;
    kill_apply(&next, ended + 1);
    if (phase == "T" && got == next) {
      ++ended;
      want = next;
      t->in_flight_kept++;
    }
    ASSERT_TRUE(got == want) << "after transaction " << ended << " (phase " << phase << "): " << got.size()
                             << " entries, " << want.size() << " expected; " << first_difference(got, want);
    Block cb;
    EXPECT_EQ(bopen(cb, main.c_str(), 'E', TVX_ACCESS_READWRITE, trans_keys()), 0);
    cb.close();
    t->checked++;
    t->ended += ended - *done;
    *done = ended;
    *model = want;
  }
};

TEST_P(KillSweep, EndedTransactionsSurviveAndTheCutOneLeavesNoTrace) {
  const int kills = soak() ? 150 : 7;
  const char* seed_text = std::getenv("TVX_KILL_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::atoi(seed_text)) : 1414u;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay(0, kMaxDelayMs);
  int done = 0;
  KillContent model = kill_base_content();
  KillTally t;
  for (int i = 0; i < kills && !HasFatalFailure() && !HasFailure(); i++) {
    const int ms = delay(rng);
    SCOPED_TRACE("round " + std::to_string(i) + ", delay " + std::to_string(ms) + " ms, seed " +
                 std::to_string(seed));
    round(ms, &done, &model, &t);
  }
  std::printf("%s: %d kills, %d checked (%d torn without an image), %d transactions ended and found, "
              "%d cut in transend and kept, %d roll-backs, %d image restores (%d image older), "
              "%d mirror checks, %d untidy\n",
              GetParam().name, t.kills, t.checked, t.torn, t.ended, t.in_flight_kept, t.rolled_back, t.restored,
              t.image_older, t.mirror_checks, t.untidy);
  EXPECT_GT(t.ended, 0);
}

std::vector<KillCase> kill_cases() {
  std::vector<KillCase> out;
  for (const KillCase& c : kKillCases)
    if (!c.soak_only || soak()) out.push_back(c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, KillSweep, ::testing::ValuesIn(kill_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvx::test
