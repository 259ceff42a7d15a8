// workloads.cc - one engine's rounds of the workloads, in its own process.
//
// A round: fill sequential into a fresh store (then removed), fill random
// into a second fresh store, and on that store read random (hits), read
// missing keys, read sequential (a full scan), overwrite random, delete a
// random half.  The scaling run's rounds are lookups only (run_lookups).  Every workload is one begin_*() .. end_*() bracket; its time
// includes the bracket (the commit or flush).  Reads check that every hit
// is found and no missing key is; a fill is followed (untimed) by the file
// size and, after the random fill, by a check of 1000 stored values.
#include "workloads.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "backend.h"
#include "keys.h"

namespace cmp {

const std::vector<WorkloadInfo>& workloads() {
  static const std::vector<WorkloadInfo> w = {
      {"fillseq", "fill sequential", true},
      {"fillrandom", "fill random", true},
      {"readrandom", "read random (hits)", false},
      {"readmissing", "read missing keys", false},
      {"readseq", "read sequential (full scan)", false},
      {"overwrite", "overwrite random", false},
      {"deleterandom", "delete random half", false},
  };
  return w;
}

namespace {

namespace fs = std::filesystem;

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

uint64_t folder_bytes(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

void fresh_folder(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

class Round {
 public:
  Round(Backend& b, uint32_t n, const std::string& dir, const ValuePool& pool, const std::vector<uint32_t>& fill,
        const std::vector<uint32_t>& del)
      : b_(b), n_(n), dir_(dir), pool_(pool), fill_(fill), del_(del) {}

  // Runs every workload; false when one failed.
  bool run(std::string* summary) {
    summary_ = summary;
    const std::string seq = dir_ + "/seq", rnd = dir_ + "/rand";
    bool ok = step("fillseq", [&] { fill_sequential(seq); });
    b_.close();
    fs::remove_all(seq);
    ok = step("fillrandom", [&] { fill_random(rnd); }) && ok;
    ok = step("readrandom", [&] { read_random(n_); }) && ok;
    ok = step("readmissing", [&] { read_missing(n_); }) && ok;
    ok = step("readseq", [&] { read_sequential(); }) && ok;
    ok = step("overwrite", [&] { overwrite(); }) && ok;
    ok = step("deleterandom", [&] { delete_half(); }) && ok;
    b_.close();
    fs::remove_all(rnd);
    return ok;
  }

  // The lookup round of the scaling run: the random fill in the first round
  // only, then `lookups` random hits and as many missing keys on the same
  // store; the last round removes it.
  bool run_lookups(std::string* summary, uint32_t lookups, bool first, bool last) {
    summary_ = summary;
    const std::string rnd = dir_ + "/rand";
    bool ok = true;
    if (first) ok = step("fillrandom", [&] { fill_random(rnd); });
    ok = step("readrandom", [&] { read_random(lookups); }) && ok;
    ok = step("readmissing", [&] { read_missing(lookups); }) && ok;
    if (last || !ok) {
      b_.close();
      fs::remove_all(rnd);
    }
    return ok;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Runs one workload.  A failure closes the store (a transaction may be
  // left in error); the workloads that need the random store then do not
  // run.
  template <class F>
  bool step(const char* id, F&& f) {
    const bool on_random_store = std::strcmp(id, "fillseq") != 0;
    if (on_random_store && broken_) {
      std::printf("fail %s not run: %s\n", id, broken_why_.c_str());
      return false;
    }
    try {
      f();
      return true;
    } catch (const std::exception& e) {
      std::printf("fail %s %s\n", id, e.what());
      std::fflush(stdout);
      try {
        b_.close();
      } catch (...) {
      }
      if (on_random_store) {
        broken_ = true;
        broken_why_ = std::string(id) + " failed";
      }
      return false;
    }
  }

  void report(const char* id, Clock::time_point t0, uint64_t ops) {
    const Clock::time_point t1 = Clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    // For profiles cut by time (perf record -k CLOCK_MONOTONIC): the
    // workload's span on the steady clock, on standard error at once.
    if (std::getenv("TVX_BENCH_MARKS"))
      std::fprintf(stderr, "mark %s %.6f %.6f\n", id, std::chrono::duration<double>(t0.time_since_epoch()).count(),
                   std::chrono::duration<double>(t1.time_since_epoch()).count());
    std::printf("time %s %.9f %" PRIu64 "\n", id, s, ops);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %s %.3f", id, ops ? s * 1e6 / ops : 0.0);
    *summary_ += buf;
  }

  void after_fill(const char* id, const std::string& dir) {
    std::printf("bytes %s %" PRIu64 " %u\n", id, folder_bytes(dir), n_);
    const std::string note = b_.after_fill_note();
    if (!note.empty()) std::printf("note %s %s\n", id, note.c_str());
  }

  // The workloads are kept out of line so that a profile can be cut at their
  // ends: valgrind --tool=callgrind --dump-after='*Round::read_random*' ...
  [[gnu::noinline]] void fill_sequential(const std::string& dir) {
    fresh_folder(dir);
    b_.create(dir);
    char key[kKeyLen];
    const auto t0 = Clock::now();
    b_.begin_write();
    for (uint32_t i = 0; i < n_; ++i) {
      present_key(i, key);
      b_.put(key, pool_.value(i, 0));
    }
    b_.end_write();
    report("fillseq", t0, n_);
    after_fill("fillseq", dir);
  }

  [[gnu::noinline]] void fill_random(const std::string& dir) {
    fresh_folder(dir);
    b_.create(dir);
    char key[kKeyLen];
    const auto t0 = Clock::now();
    b_.begin_write();
    for (uint32_t i = 0; i < n_; ++i) {
      present_key(fill_[i], key);
      b_.put(key, pool_.value(fill_[i], 0));
    }
    b_.end_write();
    report("fillrandom", t0, n_);
    after_fill("fillrandom", dir);
    check_values();
  }

  [[gnu::noinline]] void check_values() {
    Rng r(99);
    char key[kKeyLen], value[kValueLen];
    b_.begin_read();
    for (int k = 0; k < 1000; ++k) {
      const uint32_t i = r.below(n_);
      present_key(i, key);
      if (!b_.get(key, value) || std::memcmp(value, pool_.value(i, 0), kValueLen) != 0)
        throw std::runtime_error("stored value of entry " + std::to_string(i) + " is wrong or missing");
    }
    b_.end_read();
  }

  // `count` lookups of the keys `make_key` gives for random entry numbers,
  // timed as `id`; how many were found.
  uint32_t lookups(const char* id, uint64_t seed, uint32_t count, void (*make_key)(uint32_t, char*)) {
    Rng r(seed);
    char key[kKeyLen], value[kValueLen];
    uint32_t found = 0;
    const auto t0 = Clock::now();
    b_.begin_read();
    for (uint32_t k = 0; k < count; ++k) {
      make_key(r.below(n_), key);
      found += b_.get(key, value);
    }
    b_.end_read();
    report(id, t0, count);
    return found;
  }

  [[gnu::noinline]] void read_random(uint32_t count) {
    const uint32_t found = lookups("readrandom", 1, count, present_key);
    if (found != count) throw std::runtime_error("found " + std::to_string(found) + " of " + std::to_string(count));
  }

  [[gnu::noinline]] void read_missing(uint32_t count) {
    const uint32_t found = lookups("readmissing", 2, count, missing_key);
    if (found != 0) throw std::runtime_error("found " + std::to_string(found) + " keys that were never stored");
  }

  [[gnu::noinline]] void read_sequential() {
    uint64_t sum = 0;
    const auto t0 = Clock::now();
    b_.begin_read();
    const uint64_t count = b_.scan(&sum);
    b_.end_read();
    report("readseq", t0, n_);
    if (count != n_) throw std::runtime_error("scan visited " + std::to_string(count) + " entries");
  }

  [[gnu::noinline]] void overwrite() {
    Rng r(3);
    char key[kKeyLen];
    const auto t0 = Clock::now();
    b_.begin_write();
    for (uint32_t k = 0; k < n_; ++k) {
      const uint32_t i = r.below(n_);
      present_key(i, key);
      b_.replace(key, pool_.value(i, 1));
    }
    b_.end_write();
    report("overwrite", t0, n_);
  }

  [[gnu::noinline]] void delete_half() {
    char key[kKeyLen];
    const uint32_t half = n_ / 2;
    uint32_t removed = 0;
    const auto t0 = Clock::now();
    b_.begin_write();
    for (uint32_t k = 0; k < half; ++k) {
      present_key(del_[k], key);
      removed += b_.remove(key);
    }
    b_.end_write();
    report("deleterandom", t0, half);
    if (removed != half) throw std::runtime_error("removed " + std::to_string(removed) + " of " + std::to_string(half));
  }

  Backend& b_;
  uint32_t n_;
  std::string dir_;
  const ValuePool& pool_;
  const std::vector<uint32_t>& fill_;
  const std::vector<uint32_t>& del_;
  std::string* summary_ = nullptr;
  bool broken_ = false;
  std::string broken_why_;
};

}  // namespace

int run_child(const std::string& engine, uint32_t entries, int reps, uint32_t lookups, const std::string& dir) {
  try {
    ValuePool pool;
    std::vector<uint32_t> fill, del;
    shuffle_order(fill, entries, 11);
    shuffle_order(del, entries, 12);
    std::printf("base_rss %ld\n", peak_rss_kib());
    std::unique_ptr<Backend> b = make_backend(engine, entries);
    bool settings_shown = false;
    Round round(*b, entries, dir, pool, fill, del);
    for (int r = 0; r < reps; ++r) {
      std::string summary;
      const bool ok = lookups ? round.run_lookups(&summary, lookups, r == 0, r + 1 == reps) : round.run(&summary);
      if (!settings_shown) {
        std::printf("setting %s\n", b->settings().c_str());
        settings_shown = true;
      }
      std::fflush(stdout);
      std::fprintf(stderr, "  %-10s N=%-8u round %d/%d (us/op):%s%s\n", engine.c_str(), entries, r + 1, reps,
                   summary.c_str(), ok ? "" : "  [failures]");
      if (!ok) break;  // the same failure would come again
    }
  } catch (const std::exception& e) {
    std::printf("fail all %s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace cmp
