// stress_test.cc - 16 real processes on one shared file (write policy 4,
// each with its backup image): reads, inserts, deletes and read-modify-
// write updates under record locks and data-record locks, while the test
// kills workers with SIGKILL (TerminateProcess on Windows) at seeded
// points and starts them again.
//
// After a kill, when the file's write-in-progress marker is set (the
// victim died inside a write access), every other worker is asked to
// leave the file and the documented recovery runs with the victim's image
// (recovery.h); then all go on.  The restarted worker opens afresh; the
// record locks its dead slot left are taken over by whoever needs them.
//
// What must hold at the end (the workers' side files, stress_file.h, say
// what was acknowledged):
//   * every counter equals its acknowledged increments, plus at most the
//     ones in flight (cut off by a kill, or failed);
//   * every acknowledged insert is there with its data, every
//     acknowledged delete is gone, nothing else is there;
//   * the file passes the tree verifier and opens without the marker;
//   * a live worker's call fails only with -40 (a killed writer's marker
//     stands until the recovery);
//   * no hang: the watchdog fails the test and kills every worker when
//     the run does not end in time; every worker exits 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "btree/tree_verifier.h"
#include "format/file_header.h"
#include "reliability/fault_sweep.h"
#include "reliability/recovery.h"
#include "reliability/stress_file.h"
#include "support/process.h"

namespace tvx::test::stress {
namespace {

struct Plan {
  int workers;
  int ops;     // per worker
  int kills;
  uint32_t seed;
  int deadline_s;  // the watchdog
};

struct Outcome {
  int kills = 0, aimed = 0, recoveries = 0, restored = 0, image_older = 0;
  int acked_changes = 0, in_flight = 0, reads = 0;
  std::map<std::string, int> failures;
  std::vector<std::string> problems;
  double seconds = 0;
};

// The operations a worker has ended: its side file's 'e' lines, read as
// the file grows.
struct Progress {
  std::string path;
  long long offset = 0;
  int ended = 0;
  char last_phase = 0;  // of the last whole line
  std::string partial;
  void update() {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      offset += static_cast<long long>(n);
      partial.append(buf, n);
    }
    std::fclose(f);
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      if (partial.find(" - e ") < nl) ++ended;
      int op;
      char kind, phase;
      if (std::sscanf(partial.c_str(), "%d %c %c", &op, &kind, &phase) == 3) last_phase = phase;
      partial.erase(0, nl + 1);
    }
  }
};

// The marker as the file holds it, read without opening the file.
bool marker_on_disk(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  uint8_t b[2] = {};
  const bool read = std::fseek(f, static_cast<long>(kMarkerOffset), SEEK_SET) == 0 && std::fread(b, 1, 2, f) == 2;
  std::fclose(f);
  return read && (b[0] | b[1]) != 0;
}

class StressRun {
 public:
  explicit StressRun(const Plan& plan) : plan_(plan), rng_(plan.seed) {
    file_ = dir_.file("shared.tvx");
    pause_ = dir_.file("pause");
  }

  Outcome run() {
    const auto start = std::chrono::steady_clock::now();
    if (!make_file()) {
      out_.problems.push_back("the shared file could not be made");
      return out_;
    }
    for (int w = 0; w < plan_.workers; ++w) {
      progress_.emplace_back();
      progress_.back().path = side(w);
      children_.push_back(start_worker(w));
    }
    // Kill points: total operations ended across the workers.
    std::vector<int> points;
    const int total = plan_.workers * plan_.ops;
    for (int k = 0; k < plan_.kills; ++k)
      points.push_back(static_cast<int>(total * (0.05 + 0.8 * (rng_() % 1000) / 1000.0)));
    std::sort(points.begin(), points.end());
    const auto deadline = start + std::chrono::seconds(plan_.deadline_s);
    size_t next = 0;
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        out_.problems.push_back("hang: the run did not end within " + std::to_string(plan_.deadline_s) + " s");
        for (auto& c : children_) c->kill();
        break;
      }
      int ended = 0, running = 0;
      for (Progress& p : progress_) {
        p.update();
        ended += p.ended;
      }
      for (auto& c : children_) running += c->running();
      if (running == 0) break;
      if (next < points.size() && ended >= points[next]) {
        ++next;
        kill_one(deadline);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int w = 0; w < plan_.workers; ++w) {
      const int rc = children_[static_cast<size_t>(w)]->wait(1000);
      if (rc != 0) out_.problems.push_back("worker " + std::to_string(w) + " ended with " + std::to_string(rc));
    }
    check_file();
    out_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out_;
  }

 private:
  std::string side(int w) const { return dir_.file("side" + std::to_string(w)); }
  std::string image(int w) const { return dir_.file("image" + std::to_string(w)); }
  std::string out_file(int w) const { return dir_.file("out" + std::to_string(w)); }

  std::unique_ptr<ChildProcess> start_worker(int w) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "st_worker", file_, std::to_string(w), std::to_string(plan_.ops), std::to_string(plan_.seed + 31u * w), side(w),
        image(w), pause_, out_file(w)});
  }

  bool make_file() {
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    uint8_t recbuf[CounterRecord::kRecBuf];
    if (dbcreate(&cb, file_.c_str(), recbuf, sizeof recbuf, 'E', TVX_ORDER_HOST, keys()) != 0) return false;
    bool ok = true;
    for (int i = 0; i < kCounters; ++i) {
      char key[16] = {};
      std::snprintf(key, sizeof key, "%s", counter_key(i).c_str());
      const uint32_t zero = 0;
      ok = ok && cdupadd(&cb, 1, key, static_cast<uint32_t>(i), &zero, sizeof zero) == 0;
    }
    CounterRecord rec;
    for (int i = 0; i < kRecords; ++i) {
      rec.set(record_name(i), 0);
      ok = ok && dadd(&cb, rec.list) == 0;
    }
    return dmclose(&cb) == 0 && ok;
  }

  // The victim: a worker inside its write bracket while the marker is on
  // the disk (its write-back under way), when one shows within a while;
  // else one in a changing call; else any that runs.
  int choose_victim() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
      if (marker_on_disk(file_)) {
        std::vector<int> writing;
        for (int w = 0; w < plan_.workers; ++w) {
          progress_[static_cast<size_t>(w)].update();
          if (progress_[static_cast<size_t>(w)].last_phase == 'w' && children_[static_cast<size_t>(w)]->running())
            writing.push_back(w);
        }
        if (!writing.empty()) {
          ++out_.aimed;
          return writing[rng_() % writing.size()];
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<int> changing, running;
    for (int w = 0; w < plan_.workers; ++w) {
      if (!children_[static_cast<size_t>(w)]->running()) continue;
      running.push_back(w);
      const char phase = progress_[static_cast<size_t>(w)].last_phase;
      if (phase == 'b' || phase == 'w') changing.push_back(w);
    }
    const std::vector<int>& from = changing.empty() ? running : changing;
    return from.empty() ? -1 : from[rng_() % from.size()];
  }

  // Kills a worker; recovers the file when the marker says the victim
  // died inside a write access; starts the victim again.
  void kill_one(std::chrono::steady_clock::time_point deadline) {
    const int v = choose_victim();
    if (v < 0) return;
    children_[static_cast<size_t>(v)]->kill();
    ++out_.kills;
    if (marker_on_disk(file_)) {
      touch(pause_);
      // Every other worker leaves the file (or has ended).
      for (int w = 0; w < plan_.workers; ++w) {
        if (w == v) continue;
        while (children_[static_cast<size_t>(w)]->running() && !file_exists(out_file(w)) &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const rel::Recovery r = rel::recover_after_crash(file_, image(v));
      ++out_.recoveries;
      out_.restored += r.restored;
      out_.image_older += r.image_older;
      for (const rel::Violation& x : r.violations)
        out_.problems.push_back("after the kill of worker " + std::to_string(v) + ": " + x.detail);
      for (int w = 0; w < plan_.workers; ++w) std::filesystem::remove(out_file(w));
      std::filesystem::remove(pause_);
    }
    children_[static_cast<size_t>(v)] = start_worker(v);
  }

  void problem(const std::string& p) {
    if (out_.problems.size() < 20) out_.problems.push_back(p);
  }

  void check_file() {
    if (marker_on_disk(file_)) problem("the marker is still set at the end");
    const VerifyResult v = verify_index_file(file_);
    if (!v.ok()) problem("the verifier: " + v.summary(3));

    // What the side files say.
    std::map<int, int> counter_acks, counter_flight, record_acks, record_flight;
    std::set<int32_t> inserted, insert_flight, deleted, delete_flight;
    for (int w = 0; w < plan_.workers; ++w) {
      const SideLog s = read_side_log(side(w));
      for (auto [c, n] : s.counter_acks) counter_acks[c] += n, out_.acked_changes += n;
      for (auto [c, n] : s.counter_flight) counter_flight[c] += n, out_.in_flight += n;
      for (auto [c, n] : s.record_acks) record_acks[c] += n, out_.acked_changes += n;
      for (auto [c, n] : s.record_flight) record_flight[c] += n, out_.in_flight += n;
      inserted.insert(s.inserted.begin(), s.inserted.end());
      insert_flight.insert(s.insert_flight.begin(), s.insert_flight.end());
      deleted.insert(s.deleted.begin(), s.deleted.end());
      delete_flight.insert(s.delete_flight.begin(), s.delete_flight.end());
      out_.acked_changes += static_cast<int>(s.inserted.size() + s.deleted.size());
      out_.in_flight += static_cast<int>(s.insert_flight.size() + s.delete_flight.size());
      out_.reads += s.reads;
      for (auto [f, n] : s.failures) {
        out_.failures[f] += n;
        // A live worker's call fails only while a killed writer's marker
        // stands (-40), until the recovery.
        if (f.substr(2) != std::to_string(TVX_E_MARKER))
          problem("worker " + std::to_string(w) + ": " + std::to_string(n) + " calls of kind " + f);
      }
      if (s.last_op != plan_.ops - 1) problem("worker " + std::to_string(w) + " ended at op " + std::to_string(s.last_op));
    }

    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    uint8_t recbuf[CounterRecord::kRecBuf];
    const int rc = dbopen(&cb, file_.c_str(), recbuf, sizeof recbuf, 'E', TVX_ACCESS_READ, keys());
    if (rc != 0) {
      problem("the file does not open: " + std::to_string(rc));
      return;
    }
    auto within = [&](const char* what, int i, long long got, int acks, int flight) {
      if (got < acks || got > acks + flight)
        problem(std::string(what) + " " + std::to_string(i) + " is " + std::to_string(got) + ", " +
                std::to_string(acks) + " increments acknowledged, " + std::to_string(flight) + " in flight");
    };
    for (int i = 0; i < kCounters; ++i) {
      char key[16] = {};
      std::snprintf(key, sizeof key, "%s", counter_key(i).c_str());
      uint32_t value = 0;
      if (cfind(&cb, 1, key, static_cast<uint32_t>(i), &value, sizeof value) != 0) {
        problem("counter entry " + std::to_string(i) + " is gone");
        continue;
      }
      within("counter entry", i, value, counter_acks[i], counter_flight[i]);
    }
    CounterRecord rec;
    for (int i = 0; i < kRecords; ++i) {
      rec.count = -1;
      if (rec.find(&cb, record_name(i)) != 0 || cidread(&cb, rec.list) != 0) {
        problem("counter record " + std::to_string(i) + " cannot be read");
        continue;
      }
      within("counter record", i, rec.count, record_acks[i], record_flight[i]);
    }
    std::set<int32_t> present;
    char data[64];
    for (int r = cfirst(&cb, kInsertIndex, data, sizeof data); r == 0;
         r = cnext(&cb, kInsertIndex, data, sizeof data)) {
      int32_t key;
      std::memcpy(&key, cb.keyptr, 4);
      present.insert(key);
      if (std::string(data, static_cast<size_t>(std::max(0, static_cast<int>(cb.datalen)))) != insert_data(key))
        problem("entry " + std::to_string(key) + " holds other data");
      if (!inserted.count(key) && !insert_flight.count(key)) problem("entry " + std::to_string(key) + " was never added");
      if (deleted.count(key)) problem("entry " + std::to_string(key) + " was deleted and is there");
    }
    for (int32_t k : inserted)
      if (!present.count(k) && !deleted.count(k) && !delete_flight.count(k))
        problem("acknowledged entry " + std::to_string(k) + " is missing");
    if (dmclose(&cb) != 0) imgclose(&cb);
  }

  Plan plan_;
  std::mt19937 rng_;
  TempDir dir_;
  std::string file_, pause_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
  std::vector<Progress> progress_;
  Outcome out_;
};

// Under Wine every process start and lock wait crosses into the Wine
// server: the Windows leg makes fewer operations (make soak: many more).
#if defined(_WIN32)
constexpr int kOps = 120;
#else
constexpr int kOps = 300;
#endif

TEST(MultiProcessStress, KilledWorkersLoseNoAcknowledgedChange) {
  const bool soak = rel::soak_mode();
  // TVX_STRESS_SEED=n runs another schedule of operations and kills.
  const char* seed = std::getenv("TVX_STRESS_SEED");
  const Plan plan{16, soak ? 2000 : kOps, soak ? 40 : 4, seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261225u,
                  soak ? 3600 : 600};
  const Outcome o = StressRun(plan).run();
  std::printf("%d processes x %d operations, %d kills survived (%d inside a write-back; %d recoveries: %d image "
              "restores, %d image older), "
              "%d changes acknowledged, %d in flight, %d read brackets, %.1f s\n",
              plan.workers, plan.ops, o.kills, o.aimed, o.recoveries, o.restored, o.image_older, o.acked_changes, o.in_flight,
              o.reads, o.seconds);
  for (const auto& [f, n] : o.failures) std::printf("  failed calls %s: %d\n", f.c_str(), n);
  std::string why;
  for (const std::string& p : o.problems) why += p + "\n";
  EXPECT_TRUE(o.problems.empty()) << why;
  EXPECT_EQ(o.kills, plan.kills);
}

}  // namespace
}  // namespace tvx::test::stress
