// shared_bench.cc - one shared index file, one writer process and several
// reader processes at once, for a fixed time.
//
// The file holds N entries (default 100,000) of index 1: 16-byte keys (key
// type 0: 15 digits and the terminator), record value 0, 100 bytes of
// data.  Every process opens it shared ('S') with an 8 MiB node cache and
// the shared default write policy, then, from a common start signal until
// the time is up:
//   writer   write brackets (strtwrit .. endwrit) of 1,000 csave calls on
//            keys picked at random (all stored)
//   readers  read brackets (strtread .. endread) of 100 cfind calls on
//            keys picked at random (all found)
// Only operations of brackets that ended in time are counted.  Prints
// writes/s, reads/s (all readers together, and each reader's brackets) and
// with --out writes the same as a small Markdown report.
//
// Usage: tvx_shared_bench [--seconds S] [--entries N] [--readers R]
//                         [--dir folder] [--out report.md] [--note text]
// The processes are this program started again with --role (internal).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared_bench_process.h"
#include "tarvex.h"

namespace {

namespace fs = std::filesystem;

constexpr int kIndex = 1;
constexpr int kKeyLen = 16;
constexpr int kValueLen = 100;
constexpr int kCacheBuffers = 4096;  // 8 MiB
constexpr int kWritesPerBracket = 1000;
constexpr int kReadsPerBracket = 100;

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what, int rc) {
  std::fprintf(stderr, "tvx_shared_bench: %s failed: %d\n", what, rc);
  std::exit(1);
}

void make_key(uint32_t i, char* key) { std::snprintf(key, kKeyLen, "%015u", i); }

void make_value(uint32_t i, uint32_t round, char* v) {
  for (int b = 0; b < kValueLen; ++b) v[b] = static_cast<char>((i * 31 + round + b) & 0xFF);
}

bool wait_for(const std::string& path, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!fs::exists(path)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void touch(const std::string& path) { std::ofstream(path, std::ios::binary).put('\n'); }

void create_file(const std::string& path, uint32_t entries) {
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  fs::remove(path);
  int rc = bcreate(&cb, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, nullptr);
  if (rc != 0) die("bcreate", rc);
  if (csetfile(&cb, TVX_POLICY_LAZY) != 0) die("csetfile", -1);
  char key[kKeyLen], value[kValueLen];
  // Random order, as a store filled over time would be.
  std::vector<uint32_t> order(entries);
  for (uint32_t i = 0; i < entries; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (uint32_t i : order) {
    make_key(i, key);
    make_value(i, 0, value);
    rc = cdupadd(&cb, kIndex, key, 0, value, kValueLen);
    if (rc != 0) die("cdupadd", rc);
  }
  rc = mclose(&cb);
  if (rc != 0) die("mclose", rc);
}

struct RoleArgs {
  std::string role, file, ready, go, result;
  uint32_t entries = 0;
  double seconds = 0;
  unsigned seed = 0;
};

// One process's part: open, say ready, wait for the start, run brackets
// until the time is up, write "<operations> <brackets>" to the result file.
int run_role(const RoleArgs& a) {
  if (cibufnum(kCacheBuffers) != 0) die("cibufnum", -1);
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  int rc = _bopen(&cb, a.file.c_str(), 'S', TVX_ACCESS_READWRITE);
  if (rc != 0) die("_bopen", rc);
  const bool writer = a.role == "writer";
  std::mt19937 rng(a.seed);
  std::uniform_int_distribution<uint32_t> pick(0, a.entries - 1);
  char key[kKeyLen], value[kValueLen];
  uint64_t ops = 0, brackets = 0;
  touch(a.ready);
  if (!wait_for(a.go, 120)) die("waiting for the start", -1);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.seconds));
  for (uint32_t round = 1; Clock::now() < end; ++round) {
    if (writer) {
      if ((rc = strtwrit(&cb)) != 0) die("strtwrit", rc);
      for (int i = 0; i < kWritesPerBracket; ++i) {
        const uint32_t k = pick(rng);
        make_key(k, key);
        make_value(k, round, value);
        if ((rc = csave(&cb, kIndex, key, 0, value, kValueLen)) != 0) die("csave", rc);
      }
      if ((rc = endwrit(&cb)) != 0) die("endwrit", rc);
    } else {
      if ((rc = strtread(&cb)) != 0) die("strtread", rc);
      for (int i = 0; i < kReadsPerBracket; ++i) {
        make_key(pick(rng), key);
        if ((rc = cfind(&cb, kIndex, key, 0, value, kValueLen)) != TVX_OK) die("cfind", rc);
      }
      if ((rc = endread(&cb)) != 0) die("endread", rc);
    }
    if (Clock::now() > end) break;  // ended late: not counted
    ops += writer ? kWritesPerBracket : kReadsPerBracket;
    brackets++;
  }
  if ((rc = mclose(&cb)) != 0) die("mclose", rc);
  std::ofstream(a.result) << ops << ' ' << brackets << '\n';
  return 0;
}

struct Totals {
  uint64_t ops = 0, brackets = 0;
};

Totals read_result(const std::string& path) {
  Totals t;
  std::ifstream in(path);
  if (!(in >> t.ops >> t.brackets)) {
    std::fprintf(stderr, "tvx_shared_bench: no result in %s\n", path.c_str());
    std::exit(1);
  }
  return t;
}

std::string now_utc() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  RoleArgs role;
  double seconds = 10;
  uint32_t entries = 100000;
  int readers = 3;
  std::string dir = ".", out, note;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--role" && i + 7 < argc) {
      role.role = argv[++i];
      role.file = argv[++i];
      role.entries = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      role.seconds = std::strtod(argv[++i], nullptr);
      role.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      role.ready = argv[++i];
      role.go = argv[++i];
      if (i + 1 >= argc) break;
      role.result = argv[++i];
    } else if (arg == "--seconds" && next) {
      seconds = std::strtod(argv[++i], nullptr);
    } else if (arg == "--entries" && next) {
      entries = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--readers" && next) {
      readers = std::atoi(argv[++i]);
    } else if (arg == "--dir" && next) {
      dir = argv[++i];
    } else if (arg == "--out" && next) {
      out = argv[++i];
    } else if (arg == "--note" && next) {
      note = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: tvx_shared_bench [--seconds S] [--entries N] [--readers R] [--dir folder] "
                   "[--out report.md] [--note text]\n");
      return 2;
    }
  }
  if (!role.role.empty()) {
    if (role.result.empty() || role.entries == 0) return 2;
    return run_role(role);
  }
  if (entries == 0 || readers < 1 || seconds <= 0) return 2;

  fs::create_directories(dir);
  const std::string base = (fs::path(dir) / "shared").string();
  const std::string file = base + ".tvx", go = base + ".go";
  fs::remove(go);
  create_file(file, entries);

  const int procs = 1 + readers;
  std::vector<std::string> ready(procs), result(procs);
  std::vector<shared_bench::Process> children;
  for (int p = 0; p < procs; ++p) {
    ready[p] = base + "." + std::to_string(p) + ".ready";
    result[p] = base + "." + std::to_string(p) + ".result";
    fs::remove(ready[p]);
    fs::remove(result[p]);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", seconds);
    children.emplace_back(std::vector<std::string>{"--role", p == 0 ? "writer" : "reader", file,
                                                   std::to_string(entries), secs, std::to_string(1000 + p), ready[p],
                                                   go, result[p]});
    if (!children.back().started()) die("starting a process", p);
  }
  for (int p = 0; p < procs; ++p)
    if (!wait_for(ready[p], 120)) die("waiting for a process to open the file", p);
  touch(go);
  for (int p = 0; p < procs; ++p) {
    const int rc = children[p].wait();
    if (rc != 0) die("a process", rc);
  }

  std::vector<Totals> t(procs);
  Totals reads;
  for (int p = 0; p < procs; ++p) {
    t[p] = read_result(result[p]);
    if (p > 0) {
      reads.ops += t[p].ops;
      reads.brackets += t[p].brackets;
    }
  }
  std::string per_reader;
  for (int p = 1; p < procs; ++p) per_reader += (p > 1 ? ", " : "") + std::to_string(t[p].brackets);

  char line[512];
  std::snprintf(line, sizeof line,
                "| %u entries, %d reader%s, %g s | %.0f | %.0f | %llu | %s |\n", entries, readers,
                readers == 1 ? "" : "s", seconds, t[0].ops / seconds, reads.ops / seconds,
                static_cast<unsigned long long>(t[0].brackets), per_reader.c_str());
  std::printf("writes/s %.0f (%llu brackets of %d)\nreads/s  %.0f (brackets per reader: %s, of %d)\n",
              t[0].ops / seconds, static_cast<unsigned long long>(t[0].brackets), kWritesPerBracket,
              reads.ops / seconds, per_reader.c_str(), kReadsPerBracket);
  if (!out.empty()) {
    std::ofstream r(out);
    r << "# TARVEX: one writer and " << readers << " readers on one shared file\n\n"
      << "Written by `tvx_shared_bench` (bench/shared_bench.cc) on " << now_utc() << ". "
      << "One index file of " << entries << " entries (16-byte keys, 100-byte values), every process "
      << "opening it shared ('S') with an 8 MiB node cache. The writer runs write brackets of "
      << kWritesPerBracket << " csave calls on random stored keys, each reader read brackets of "
      << kReadsPerBracket << " cfind calls on random stored keys, all from one start signal for a fixed time; "
      << "only brackets that ended in time count." << (note.empty() ? "" : " ") << note << "\n\n"
      << "| run | writes/s | reads/s (all readers) | writer brackets | brackets per reader |\n"
      << "|---|---:|---:|---:|---|\n"
      << line;
  }
  for (int p = 0; p < procs; ++p) {
    fs::remove(ready[p]);
    fs::remove(result[p]);
  }
  fs::remove(go);
  fs::remove(file);
  return 0;
}
