// report.cc - the Markdown results document: how it was measured, the
// engines' settings, one table per size (targets and scaling come from
// report_targets.cc).
//
// A cell is the median time per operation in microseconds and, in
// brackets, its ratio to the fastest other engine: a TARVEX column is
// compared with the four other engines, another engine's column with the
// remaining engines and TARVEX 8 MiB.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "backend.h"
#include "report_util.h"
#include "workloads.h"

namespace cmp {
namespace {

// Turns a finished RunResult into one Markdown string. markdown_report writes the machine, the
// method and the engine settings, then the main size's table, the targets and scaling sections,
// and the tables of the other sizes. size_table builds each table with a column per engine,
// calling figure_row for every time and file-size row. One Notes object passes through these steps
// and gathers the reasons for failed cells, so it is rendered last.
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) {
      const size_t c = line.find(':');
      // The name starts two characters after the colon, past the space: "model name : ABC" gives
      // "ABC".
      return c == std::string::npos ? line : line.substr(c + 2);
    }
  return "unknown CPU";
}

// Writes one row, asking `f` for each engine's value. If `f` returns false, the cell says "failed"
// with a mark that leads to the reason in `notes`, and that engine is also left out of the other
// cells' ratios. With comparable times of 2 and 4 µs, the first cell gets the ratio 0.5 and the
// second 2.
void figure_row(std::ostringstream& o, const SizeResult& s, const std::string& label, const Figure& f,
                const std::string& w, bool with_ratio, Notes& notes) {
  o << "| " << label << " |";
  for (const EngineResult& e : s.engines) {
    double v = 0;
    if (!f(e, &v)) {
      o << " failed" << notes.mark(failure_text(e, w)) << " |";
      continue;
    }
    o << " " << num(v);
    if (with_ratio) {
      double best = 0;
      bool any = false;
      for (const EngineResult& other : s.engines) {
        double ov = 0;
        // `any` lets the first comparable engine set `best` whatever its value; after that only a
        // smaller value replaces it.
        if (compared(e, other) && f(other, &ov) && (!any || ov < best)) {
          best = ov;
          any = true;
        }
      }
      // No ratio is written if there was nothing to compare with or the best value is 0, which
      // would mean dividing by zero.
      if (any && best > 0) o << " (" << ratio(v / best) << ")";
    }
    o << " |";
  }
  o << "\n";
}

// Relies on s.engines keeping one order throughout, since the header, the alignment row and every
// row below walk it to fill the same columns.
void size_table(std::ostringstream& o, const SizeResult& s, Notes& notes) {
  o << "| N = " << with_commas(s.entries) << " |";
  for (const EngineResult& e : s.engines) o << " " << e.title << " |";
  o << "\n|---|";
  for (size_t i = 0; i < s.engines.size(); ++i) o << "---:|";
  o << "\n";
  // True if at least one engine has a result for the workload. A workload nobody ran, as in a
  // lookups-only size, gets no row, while one that only some engines ran does and shows the others
  // as failed.
  auto ran = [&s](const char* w) {
    for (const EngineResult& e : s.engines)
      if (e.find(w)) return true;
    return false;
  };
  for (const WorkloadInfo& w : workloads()) {
    if (!ran(w.id)) continue;
    // A nonzero s.lookups marks a size that got a single fill, so its fill time is no median and
    // the label says so.
    const char* once = s.lookups && w.is_fill ? " (one round)" : "";
    figure_row(o, s, std::string(w.title) + once + ", µs/op", time_of(w.id), w.id, true, notes);
  }
  for (const WorkloadInfo& w : workloads())
    if (w.is_fill && ran(w.id))
      figure_row(o, s, std::string("bytes per entry after ") + w.title, bytes_of(w.id), w.id, true, notes);
  o << "| peak memory, MiB |";
  for (const EngineResult& e : s.engines) {
    char b[64];
    // The figure is in KiB, so 51200 is printed as 50.
    std::snprintf(b, sizeof b, " %.0f |", e.peak_rss_kib / 1024.0);
    o << b;
  }
  o << "\n| of which before the engine started, MiB |";
  for (const EngineResult& e : s.engines) {
    char b[64];
    std::snprintf(b, sizeof b, " %.0f |", e.base_rss_kib / 1024.0);
    o << b;
  }
  o << "\n";
  for (const EngineResult& e : s.engines)
    for (const WorkloadInfo& w : workloads()) {
      const WorkloadResult* r = e.find(w.id);
      // The last table row has already ended its line, so the newline before the first note leaves
      // the blank line that ends a Markdown table.
      if (r && !r->note.empty()) o << "\n" << e.title << " after " << w.title << ": " << r->note << ".";
    }
  o << "\n";
}

}  // namespace

std::string markdown_report(const RunResult& run) {
  std::ostringstream o;
  struct utsname u;
  uname(&u);
  const std::string date = utc_now();
  o << "# TARVEX next to SQLite, Berkeley DB, LMDB and Kyoto Cabinet\n\n";
  // Whole minutes, then the seconds left over: a run of 3725 s is written as 62 min 5 s.
  o << "Written by `make bench` (`scripts/bench`, program `bench/compare/`) on " << date << ": " << cpu_model()
    << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs online, Linux " << u.release << "; " << run.build
    << ". The whole run took " << static_cast<long>(run.total_seconds / 60) << " min "
    << static_cast<long>(run.total_seconds) % 60 << " s. Run `make bench` to measure again (`N=200000 make "
       "bench` for one size, `BENCH_QUICK=1 make bench` for a short run). The jobs hosts run (shared access by "
       "several processes, records with two keys, durable transactions) and their targets are in "
       "[WORKLOADS.md](WORKLOADS.md), from the same `make bench` run.\n\n";
  o << "## How it was measured\n\n";
  o << "- Workloads in the style of LevelDB's db_bench on N entries: fill sequential and fill random (each into "
       "a fresh store), then on the randomly filled store read random (N lookups of stored keys), read missing "
       "keys (N lookups of keys that lie between stored ones), read sequential (one full scan), overwrite "
       "random (N add-or-replace calls on stored keys), delete random half (N/2 distinct stored keys).\n";
  o << "- Keys: 16 bytes, 15 decimal digits with leading zeros and a NUL (TARVEX key type 0); every engine "
       "stores those 16 bytes. Values: 100 bytes. Random orders and keys are the same for every engine.\n";
  o << "- Each figure is the median of " << run.reps << " rounds in this run; every engine runs in a child "
       "process of its own, whose peak RSS (wait4) is the peak memory; it includes the harness (its arrays take 8 bytes per "
       "entry; a row of each table gives the child's peak before its engine started) and the pages of memory-mapped "
       "files that were touched (LMDB, Kyoto).\n";
  // Only sizes with a lookup count get this line; 0 means that the size ran the full set of
  // workloads.
  for (const SizeResult& s : run.sizes)
    if (s.lookups)
      o << "- Scaling run at N = " << with_commas(s.entries) << ": lookups only — one random fill (its time is "
        << "one round's), then " << run.reps << " rounds of " << with_commas(s.lookups)
        << " random hits and as many missing keys on that store.\n";
  o << "- Times include the end of the workload's bracket: the commit, or the write-back of the cache to the "
       "operating system (cflush, DB->sync, synchronize).\n";
  o << "- Syncs: " << (run.eatmydata ? "none — the run is under libeatmydata's preload, so no engine's fsync "
                                       "reaches the disk, and none is asked for at commit either."
                                     : "**libeatmydata was not loaded**: engines that sync paid for it.")
    << "\n";
  o << "- Caches: 8 MiB for every engine that has one; LMDB reads through its memory map and has none. "
       "TARVEX runs twice: with 4096 node buffers (8 MiB) and with enough buffers for the whole file.\n";
  o << "- Ratio in brackets: the time divided by the fastest other engine's (a TARVEX column against the four "
       "other engines, another column against the remaining engines and TARVEX 8 MiB); below 1 is faster.\n";
  o << "\nEngine settings:\n\n";
  // Settings are taken from the first size alone, so each engine is described once however many
  // sizes were run.
  if (!run.sizes.empty())
    for (const EngineResult& e : run.sizes.front().engines)
      o << "- **" << e.title << "**: " << (e.settings.empty() ? "(no report)" : e.settings) << "\n";
  o << "\n";
  Notes notes;
  // If no size equals run.main_entries, nothing is written here and the loop further down writes
  // all the tables.
  for (const SizeResult& s : run.sizes)
    if (s.entries == run.main_entries) {
      o << "## Results at N = " << with_commas(s.entries) << "\n\n";
      size_table(o, s, notes);
      o << "\n";
    }
  targets_section(o, run);
  // Takes `notes` as the tables do, so it has to run before notes.render().
  scaling_section(o, run, notes);
  for (const SizeResult& s : run.sizes)
    if (s.entries != run.main_entries) {
      o << "## Results at N = " << with_commas(s.entries) << "\n\n";
      size_table(o, s, notes);
      o << "\n";
    }
  // Rendered after the last table, when all marks have been given out; an empty text means that
  // the heading is left out too.
  const std::string n = notes.render();
  if (!n.empty()) o << "## Failures\n" << n;
  return o.str();
}

}  // namespace cmp
