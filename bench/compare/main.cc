// main.cc - tvx_compare_bench: TARVEX side by side with SQLite, Berkeley
// DB, LMDB and Kyoto Cabinet on the same workloads, in one run.
//
//   tvx_compare_bench [--sizes 100000,1000000,4000000] [--main 1000000]
//                     [--full-upto 1000000] [--lookups 200000] [--reps 3]
//                     [--engines tarvex,sqlite,...] [--dir FOLDER]
//                     [--out RESULTS.md]
//
// Every workload runs at the main size and at the sizes up to --full-upto;
// a larger size of the scaling run gets one random fill and --lookups
// random hits and missing keys per round (a full run at 4,000,000 entries
// would take most of an hour).  For every size and engine the program
// starts itself as a child (--child ENGINE --entries N --reps R --lookups L
// --dir FOLDER) that runs the rounds and reports on a pipe; the parent keeps
// the medians and the child's peak memory and writes the Markdown results
// (to --out and to standard output).
// Run it under libeatmydata's preload (scripts/bench does) so that no
// engine's sync reaches the disk.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "results.h"
#include "workloads.h"

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "tvx_compare_bench: %s\n"
               "usage: tvx_compare_bench [--sizes N,N,..] [--main N] [--full-upto N] [--lookups N]\n"
               "                         [--reps R] [--engines a,b,..] [--dir FOLDER] [--out FILE]\n"
               "engines:",
               why);
  for (const cmp::EngineInfo& e : cmp::engines()) std::fprintf(stderr, " %s", e.id);
  std::fprintf(stderr, "\n");
  std::exit(2);
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

uint32_t parse_count(const std::string& s) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (!end || *end || v == 0 || v > 100000000ul) usage(("bad count: " + s).c_str());
  return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes = {100000, 1000000, 4000000};
  uint32_t main_entries = 0, full_upto = 1000000, lookups = 200000, child_lookups = 0;
  int reps = 3;
  std::vector<std::string> ids;
  for (const cmp::EngineInfo& e : cmp::engines()) ids.push_back(e.id);
  std::string dir = "compare-data", out, child;
  uint32_t child_entries = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--sizes") {
      sizes.clear();
      for (const std::string& s : split(value())) sizes.push_back(parse_count(s));
    } else if (a == "--main") {
      main_entries = parse_count(value());
    } else if (a == "--full-upto") {
      full_upto = parse_count(value());
    } else if (a == "--lookups") {
      const std::string v = value();
      lookups = v == "0" ? 0 : parse_count(v);
      child_lookups = lookups;
    } else if (a == "--reps") {
      reps = static_cast<int>(parse_count(value()));
    } else if (a == "--engines") {
      ids = split(value());
    } else if (a == "--dir") {
      dir = value();
    } else if (a == "--out") {
      out = value();
    } else if (a == "--child") {
      child = value();
    } else if (a == "--entries") {
      child_entries = parse_count(value());
    } else {
      usage(("unknown argument " + a).c_str());
    }
  }
  if (!child.empty()) return cmp::run_child(child, child_entries, reps, child_lookups, dir);

  if (sizes.empty()) usage("no sizes");
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  for (const std::string& id : ids) {
    bool known = false;
    for (const cmp::EngineInfo& e : cmp::engines()) known = known || id == e.id;
    if (!known) usage(("unknown engine " + id).c_str());
  }
  if (main_entries == 0) {
    main_entries = sizes.back();
    for (uint32_t s : sizes)
      if (s == 1000000) main_entries = s;
  }

  cmp::RunResult run;
  run.main_entries = main_entries;
  run.reps = reps;
  run.eatmydata = cmp::eatmydata_loaded();
#if defined(__OPTIMIZE__)
  run.build = std::string("32-bit build, optimised, g++ ") + __VERSION__;
#else
  run.build = std::string("32-bit build, NOT optimised, g++ ") + __VERSION__;
#endif
  if (!run.eatmydata)
    std::fprintf(stderr, "tvx_compare_bench: warning: libeatmydata is not preloaded; syncs reach the disk\n");

  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t n : sizes) {
    cmp::SizeResult s;
    s.entries = n;
    s.lookups = n == main_entries || n <= full_upto ? 0 : lookups;
    for (const cmp::EngineInfo& e : cmp::engines()) {
      bool wanted = false;
      for (const std::string& id : ids) wanted = wanted || id == e.id;
      if (!wanted) continue;
      const std::string edir = dir + "/" + e.id;
      std::filesystem::remove_all(edir);
      std::filesystem::create_directories(edir);
      std::fprintf(stderr, "%s, N = %u:\n", e.title, n);
      cmp::EngineResult r = cmp::run_engine(e.id, e.title, n, reps, s.lookups, edir);
      if (!r.error.empty()) std::fprintf(stderr, "  %s: %s\n", e.title, r.error.c_str());
      std::fprintf(stderr, "  peak memory %.0f MiB\n", r.peak_rss_kib / 1024.0);
      std::filesystem::remove_all(edir);
      s.engines.push_back(std::move(r));
    }
    run.sizes.push_back(std::move(s));
  }
  run.total_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const std::string md = cmp::markdown_report(run);
  std::fputs(md.c_str(), stdout);
  if (!out.empty()) {
    std::ofstream f(out);
    f << md;
    if (!f) {
      std::fprintf(stderr, "tvx_compare_bench: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
