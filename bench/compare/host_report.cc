// host_report.cc - the Markdown document of tvx_host_bench: how it was
// measured, one table per workload and the target table.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "report_util.h"

namespace host {
namespace {

using cmp::num;
using cmp::ratio;
using cmp::utc_now;
using cmp::with_commas;

// The first run that matches both names wins. The result points into `runs` and is valid only as
// long as that vector is unchanged; null stands for "this engine has no run of this workload",
// which every caller has to handle.
const Run* find(const std::vector<Run>& runs, const std::string& w, const std::string& e) {
  for (const Run& r : runs)
    if (r.workload == w && r.engine == e) return &r;
  return nullptr;
}

std::string rate(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", v);
  return with_commas(static_cast<uint64_t>(std::stod(b)));
}

// %g drops trailing zeros, so 2.0 prints as "2" and 2.5 as "2.5".
std::string seconds_text(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", s);
  return b;
}

// One row of the target table. `measured` is ready text, either a ratio with the peer's name, a
// pair of counts or a few words, so the table loop prints it unchanged.
struct Check {
  std::string target, measured;
  int met;  // 1 met, 0 not met, -1 not measured
};

// The best peer's figure (higher or lower is better); false when none ran.
bool best_peer(const std::vector<Run>& runs, const std::string& w, const std::vector<EngineName>& engines,
               const std::string& f, bool higher, double* best, std::string* who) {
  // `any` makes the first figure found the best so far, whatever *best held on entry. The
  // comparison is strict, so on a tie the engine listed earlier keeps its place. With no figure at
  // all, *best and *who stay as the caller set them.
  bool any = false;
  for (const EngineName& e : engines) {
    // TARVEX's own variants are not peers; counting them would let the ratio compare the library
    // with itself.
    if (cmp::is_tarvex(e.id)) continue;
    const Run* r = find(runs, w, e.id);
    if (!r || !r->has(f)) continue;
    const double v = r->median(f);
    if (!any || (higher ? v > *best : v < *best)) {
      *best = v;
      *who = e.title;
      any = true;
    }
  }
  return any;
}

// The row stays at "not measured" and -1 unless both the TARVEX run and at least one peer have the
// figure. A best of 0 is refused too, since it is the divisor. With medians of 150 against a
// peer's 100 the ratio is 1.5 either way: met for a rate (`higher`), not met for a time. Equal
// figures count as met.
Check compare(const std::vector<Run>& runs, const std::string& w, const std::vector<EngineName>& engines,
              const std::string& tarvex, const std::string& f, bool higher, const std::string& target) {
  Check c{target, "not measured", -1};
  double best = 0;
  std::string who;
  const Run* t = find(runs, w, tarvex);
  if (t && t->has(f) && best_peer(runs, w, engines, f, higher, &best, &who) && best > 0) {
    const double v = t->median(f);
    c.measured = ratio(v / best) + " of " + who;
    c.met = higher ? v >= best : v <= best;
  }
  return c;
}

void settings_list(std::ostringstream& o, const std::vector<Run>& runs, const std::string& w,
                   const std::vector<EngineName>& engines) {
  for (const EngineName& e : engines) {
    const Run* r = find(runs, w, e.id);
    // The list follows the order of `engines`, not of the runs, and an engine without a run is
    // left out, as in the tables that have one row per engine.
    if (!r) continue;
    o << "- **" << e.title << "**: " << (r->settings.empty() ? "(no report)" : r->settings) << "\n";
  }
  o << "\n";
}

// The order of the tests matters: an error hides any figures the run still collected, so a failed
// run is not shown as a partial result. A missing run and a missing figure both give a dash.
std::string cell(const Run* r, const std::string& f, bool as_rate) {
  if (!r) return "–";
  if (!r->error.empty()) return "failed: " + r->error;
  if (!r->has(f)) return "–";
  if (!as_rate) return num(r->median(f));
  // Rates move most on a busy machine: the rounds' range beside the median.
  std::string c = rate(r->median(f));
  // A single round has no range, so only the median is printed.
  if (r->rounds(f) > 1) c += " (" + rate(r->low(f)) + "–" + rate(r->high(f)) + ")";
  return c;
}

}  // namespace

// Reads the first three numbers of /proc/loadavg, which are the 1, 5 and 15 minute averages. When
// the file cannot be read the values keep their initial zeros. host_report calls this for the load
// at the end; the load at the start has to be taken by the caller before the workloads and handed
// in.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char s[64];
  std::snprintf(s, sizeof s, "%.1f, %.1f, %.1f", a, b, c);
  return s;
}

// Builds the whole document in one stream, section by section, and returns it as text; writing it
// out is left to the caller. Figures are looked up by workload, engine id and figure name, so
// these strings have to match what the workloads report. Runs may be missing: their rows are left
// out or their cells become dashes, and the document is still complete.
std::string host_report(const std::vector<Run>& runs, const Params& p, double total_seconds, bool eatmydata,
                        const std::string& load_at_start) {
  std::ostringstream o;
  struct utsname u;
  uname(&u);
  const std::string date = utc_now();
  o << "# TARVEX and its peers on the jobs of an index file's hosts\n\n";
  // The duration is split with whole-number casts: 754.9 s gives 12 min (754.9 / 60 cut off) and
  // 34 s (754 % 60).
  o << "Written by `make bench` (`scripts/bench`, program `tvx_host_bench`, bench/compare/host_*.cc) on " << date
    << ", Linux " << u.release << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs online; 32-bit build"
#if defined(__OPTIMIZE__)
    << ", optimised"
#else
    << ", NOT optimised"
#endif
    << ". The run took " << static_cast<long>(total_seconds / 60) << " min " << static_cast<long>(total_seconds) % 60
    << " s. **The machine is shared and was busy** while it ran (other sessions build and test on it; load "
       "average "
    << load_at_start << " at the start, " << load_average()
    << " at the end): figures move from run to run, the process workloads most. Ratios in brackets are "
       "TARVEX's figure divided by the best peer's. The key-value workloads are in [RESULTS.md](RESULTS.md).\n\n";

  // ---- shared
  o << "## Shared access: one writer and " << p.readers << " readers\n\n";
  o << "One store of " << with_commas(p.shared_entries)
    << " entries (16-byte keys, 100-byte values, filled in random order). One writer process runs brackets (a "
       "write bracket or write transaction) of 1,000 overwrites of random stored keys, "
    << p.readers
    << " reader processes run brackets (read bracket or read transaction) of 100 lookups of random stored keys, "
       "all forked processes woken by one start signal for "
    << seconds_text(p.shared_seconds) << " s; only brackets that ended in time count. Each figure is the median of "
    << p.shared_rounds << " rounds, each on a freshly filled store, the rounds' range in brackets. "
    << (eatmydata ? "Under libeatmydata's preload: no sync reaches the disk."
                  : "**Not under libeatmydata**: syncs reached the disk.")
    << "\n\n";
  settings_list(o, runs, "shared", shared_engines());
  o << "| engine | writes/s | reads/s (all readers) |\n|---|---:|---:|\n";
  for (const EngineName& e : shared_engines()) {
    const Run* r = find(runs, "shared", e.id);
    // Each engine is a row here, so one without a run can simply be skipped; in the records table
    // engines are columns and keep their cell.
    if (!r) continue;
    o << "| " << e.title << " | " << cell(r, "writes_per_s", true) << " | " << cell(r, "reads_per_s", true)
      << " |\n";
  }
  o << "\n";

  // ---- records
  struct Step {
    // The figure name that child_records' steps pass to report_value; a rename has to be made in
    // both places.
    const char* id;
    // Used twice, as the row title here and inside the sentence of the target table.
    const char* title;
  };
  const std::vector<Step> steps = {{"add", "add"},
                                   {"find_name", "find by the unique key (name) and read"},
                                   {"find_group", "find by the key with duplicates (group) and read"},
                                   {"update", "update changing a keyed field (found by name, group changed)"},
                                   {"delete", "delete (found by name)"}};
  o << "## Records\n\n";
  o << with_commas(p.records)
    << " records of 5 fields: name (16 bytes, keyed, unique), group (32-bit integer, keyed with duplicates, "
       "about 100 records per group), street (a 28-character string), amount (32-bit integer), balance "
       "(double). Each step runs in random order in one bracket (a transaction, or a flush at its end), "
       "µs per record; the median of "
    << p.record_rounds << " rounds, each in a fresh store. Caches of 8 MiB. "
    << (eatmydata ? "Under libeatmydata's preload." : "Not under libeatmydata.") << "\n\n";
  settings_list(o, runs, "records", record_engines());
  o << "| step, µs per record |";
  for (const EngineName& e : record_engines()) o << " " << e.title << " |";
  o << "\n|---|";
  // One right-aligned column per engine, to match the header cells written just before.
  for (size_t i = 0; i < record_engines().size(); ++i) o << "---:|";
  o << "\n";
  for (const Step& s : steps) {
    o << "| " << s.title << " |";
    double best = 0;
    std::string who;
    // The best peer is chosen anew for each step, so the ratios down one column may refer to
    // different engines. `false`: these are times, lower is better.
    const bool have_best = best_peer(runs, "records", record_engines(), s.id, false, &best, &who);
    for (const EngineName& e : record_engines()) {
      const Run* r = find(runs, "records", e.id);
      o << " " << cell(r, s.id, false);
      // The ratio comes from the unrounded medians, not from the printed cells: 3.0 µs against a
      // peer's 4.0 gives 0.75.
      if (r && r->has(s.id) && cmp::is_tarvex(e.id) && have_best && best > 0)
        o << " (" << ratio(r->median(s.id) / best) << ")";
      o << " |";
    }
    o << "\n";
  }
  o << "| store size after the adds, MiB |";
  // The size is information only, so it gets no ratio and no target.
  for (const EngineName& e : record_engines()) o << " " << cell(find(runs, "records", e.id), "mib_after_add", false) << " |";
  o << "\n\n";

  // ---- durable
  o << "## Durable transactions\n\n";
  // The wording follows the number of rounds because cell() prints no range for a single round.
  o << with_commas(p.transactions)
    << " transactions of 10 inserts each (16-byte keys in random order, 100-byte values) into a fresh store, "
       "each committed durably. This workload runs **without** the libeatmydata preload: every engine's syncs "
       "reach the disk, every store in the same folder on the same disk (build/bench/data). "
    << (p.durable_rounds == 1 ? std::string("One round per engine (a round takes up to minutes on this disk).")
                              : "The median of " + std::to_string(p.durable_rounds) +
                                    " rounds (each round takes up to minutes on this disk, so not 5), the "
                                    "rounds' range in brackets.")
    << "\n\n";
  settings_list(o, runs, "durable", durable_engines());
  o << "| engine | commits/s | syncs per commit | commits that left a write unsynced (most in a round) |\n|---|---:|---:|---:|\n";
  for (const EngineName& e : durable_engines()) {
    const Run* r = find(runs, "durable", e.id);
    if (!r) continue;
    o << "| " << e.title;
    for (const std::string& n : r->notes) o << " (" << n << ")";
    // The last column takes the highest round instead of the median: with 0, 0 and 3 unsynced
    // commits the median would show 0 and hide the bad round.
    o << " | " << cell(r, "commits_per_s", true) << " | " << cell(r, "syncs_per_commit", false) << " | "
      << (!cmp::is_tarvex(e.id) ? std::string("not checked")
                                 : r->has("unsynced_commits") ? rate(r->high("unsynced_commits"))
                                                               : std::string("–")) << " |\n";
  }
  o << "\nSyncs per commit: the fdatasync, fsync and msync(MS_SYNC) calls the engine made, divided by the "
       "commits (this program defines those calls and passes them on, so it sees every engine's). The last "
       "column checks, for TARVEX, that every file the library wrote to by the time the commit returned was "
       "synced after its last write: the end mark of each write access and the write-back are on the disk "
       "when transend or endwrit return.\n\n";
  for (const EngineName& e : crash_engines()) {
    const Run* crash = find(runs, "crash", e.id);
    if (!crash) continue;
    o << "Kill and recovery check on the real file, " << e.title << ": ";
    // A failed check ends its paragraph here, so none of the figures below are read from a run
    // that has an error.
    if (!crash->error.empty()) {
      o << "**it failed**: " << crash->error << ".\n\n";
      continue;
    }
    // The counts are stored as doubles like every other figure and are cast back for printing. The
    // verdict at the end rests on the "ok" figure alone; the counts are shown beside it but not
    // compared here.
    o << crash->settings << ". " << with_commas(static_cast<uint64_t>(crash->median("reported")))
      << " commits reported by the writer (each after the commit returned), "
      << with_commas(static_cast<uint64_t>(crash->median("whole"))) << " of them whole in the recovered file, "
      << (crash->median("in_doubt_present") > 0
              ? "the next one (its commit under way or done, not yet reported) present whole too"
              : "the next one (not ended) absent")
      << ", " << with_commas(static_cast<uint64_t>(crash->median("entries"))) << " entries in all: "
      << (crash->median("ok") > 0 ? "**every committed transaction is present, nothing else**"
                                  : "**the check failed**")
      << ".";
    for (const std::string& n : crash->notes) o << " " << n << ".";
    o << "\n\n";
  }

  // ---- targets
  std::vector<Check> checks;
  // The order of these calls is the order of the rows in the target table.
  checks.push_back(compare(runs, "shared", shared_engines(), "tarvex", "reads_per_s", true,
                           "shared access: reads/s at least the best peer's"));
  checks.push_back(compare(runs, "shared", shared_engines(), "tarvex", "writes_per_s", true,
                           "shared access: writes/s at least the best peer's"));
  // Times again, so `false`: a step meets its target when its median is at most the best peer's.
  for (const Step& s : steps)
    checks.push_back(compare(runs, "records", record_engines(), "tarvex", s.id, false,
                             std::string("records: ") + s.title + " at least as fast as the best peer"));
  checks.push_back(compare(runs, "durable", durable_engines(), "tarvex", "commits_per_s", true,
                           "durable transactions: commits/s at least the best peer's"));
  // The variant with a backup image is held against the same peers. best_peer leaves it out of
  // them only because cmp::is_tarvex covers its id.
  checks.push_back(compare(runs, "durable", durable_engines(), "tarvex-image", "commits_per_s", true,
                           "durable transactions with a backup image: commits/s at least the best peer's"));
  // The kill check has no peer to be compared with, so its rows are filled by hand instead of by
  // compare().
  for (const EngineName& e : crash_engines()) {
    const Run* crash = find(runs, "crash", e.id);
    Check c{std::string("durable transactions, ") + e.title +
                ": after a kill at a random point every committed transaction present",
            "not run", -1};
    // Three outcomes: a run with an "ok" figure and no error is judged by that figure, a run with
    // an error or without the figure counts as not met, and with no run the row stays at "not
    // run".
    if (crash && crash->error.empty() && crash->has("ok")) {
      c.measured = with_commas(static_cast<uint64_t>(crash->median("whole"))) + " of " +
                   with_commas(static_cast<uint64_t>(crash->median("reported")));
      c.met = crash->median("ok") > 0;
    } else if (crash) {
      c.measured = "failed";
      c.met = 0;
    }
    checks.push_back(c);
  }
  o << "## Targets: the hosts' workloads\n\n";
  o << "| target | measured (TARVEX ÷ best peer) | met |\n|---|---:|:---:|\n";
  for (const Check& c : checks)
    o << "| " << c.target << " | " << c.measured << " | " << (c.met == 1 ? "yes" : c.met == 0 ? "**no**" : "–")
      << " |\n";
  o << "\nFor the rates (reads/s, writes/s, commits/s) a ratio above 1 is better; for the times (µs per record) "
       "below 1 is better.\n";
  return o.str();
}

}  // namespace host
