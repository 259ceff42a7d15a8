// report_targets.cc - the targets of the performance work, checked at the
// main size, and the scaling tables (lookups and random fills over the
// sizes of the run).
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "report_util.h"
#include "workloads.h"

namespace cmp {
namespace {

// One row of the targets table. A check starts at -1 with nothing measured, and the bool of a
// comparison later turns met into 1 or 0, so a figure that is missing shows as a dash and not as a
// miss.
struct Check {
  std::string target, measured;
  int met;  // 1 met, 0 not met, -1 not measurable
};

}  // namespace

void targets_section(std::ostringstream& o, const RunResult& run) {
  // Points into run.sizes, so it stays valid for the whole call. With no size equal to
  // main_entries the section is left out, heading included.
  const SizeResult* main = nullptr;
  for (const SizeResult& s : run.sizes)
    if (s.entries == run.main_entries) main = &s;
  if (!main) return;
  std::vector<Check> checks;
  // Fetches one figure of one engine. False covers both an engine absent at this size and a
  // workload without a usable result, and *v then keeps its old value.
  auto value = [](const SizeResult& s, const std::string& id, const Figure& f, double* v) {
    const EngineResult* e = engine(s, id);
    return e && f(*e, v);
  };
  // The round's targets: at 8 MiB at most 0.85x the best of the engines
  // with a cache of their own; with the whole file cached, lookups within
  // 1.2x of LMDB, the scan within 1.5x, the writing workloads at least as
  // fast.
  const double lead = 0.85;
  for (const WorkloadInfo& w : workloads()) {
    double t = 0, best = 0;
    // Needed because best starts at 0, which no time would undercut; the first measured peer is
    // taken whatever its value. Peers without a result are skipped, so one of the three is enough
    // for a verdict.
    bool any = false;
    for (const char* id : {"sqlite", "bdb", "kyoto"}) {
      double v = 0;
      if (value(*main, id, time_of(w.id), &v) && (!any || v < best)) {
        best = v;
        any = true;
      }
    }
    Check c{std::string("8 MiB: ") + w.title + " at most 0.85× the best of SQLite, Berkeley DB, Kyoto", "", -1};
    if (value(*main, "tarvex", time_of(w.id), &t) && any) {
      c.measured = ratio(t / best);
      // The verdict uses the unrounded times. With best = 2.000 the limit is 1.700, so t = 1.704
      // prints as 0.85× and is still not met.
      c.met = t <= best * lead;
    } else {
      c.measured = "not measured";
    }
    checks.push_back(c);
  }
  struct LmdbTarget {
    const char* w;
    double limit;
  };
  // The ids must match those of workloads(); an unknown one would leave the title empty and the
  // row unmeasured.
  for (const LmdbTarget& lt : {LmdbTarget{"readrandom", 1.2}, LmdbTarget{"readmissing", 1.2},
                               LmdbTarget{"readseq", 1.5}, LmdbTarget{"fillseq", 1.0}, LmdbTarget{"fillrandom", 1.0},
                               LmdbTarget{"overwrite", 1.0}, LmdbTarget{"deleterandom", 1.0}}) {
    std::string title;
    for (const WorkloadInfo& w : workloads())
      if (lt.w == std::string(w.id)) title = w.title;
    char lim[32];
    std::snprintf(lim, sizeof lim, "%.1f", lt.limit);
    Check c{"whole file cached: " + title + " at most " + lim + "× LMDB", "", -1};
    double t = 0, l = 0;
    // l > 0 guards the division below: median_us() gives 0 when a workload reports no operations.
    if (value(*main, "tarvex-all", time_of(lt.w), &t) && value(*main, "lmdb", time_of(lt.w), &l) && l > 0) {
      c.measured = ratio(t / l);
      c.met = t <= l * lt.limit;
    } else {
      c.measured = "not measured";
    }
    checks.push_back(c);
  }
  if (run.sizes.size() >= 2) {
    // First and last are taken by position, with no sorting here, so "from … to" relies on the
    // order of run.sizes.
    const SizeResult& lo = run.sizes.front();
    const SizeResult& hi = run.sizes.back();
    Check c{"scaling: cached lookup (whole file, read random) from " + with_commas(lo.entries) + " to " +
                with_commas(hi.entries) + " grows no more than LMDB's",
            "", -1};
    double a = 0, b = 0, la = 0, lb = 0;
    if (value(lo, "tarvex-all", time_of("readrandom"), &a) && value(hi, "tarvex-all", time_of("readrandom"), &b) &&
        value(lo, "lmdb", time_of("readrandom"), &la) && value(hi, "lmdb", time_of("readrandom"), &lb) && a > 0 &&
        la > 0) {
      c.measured = ratio(b / a) + " vs " + ratio(lb / la);
      // Compares growth factors, not times. If ours goes from 0.4 to 0.7 µs (1.75×) and LMDB's
      // from 0.5 to 1.0 µs (2.00×), the target is met, whichever engine is faster.
      c.met = b / a <= lb / la;
    } else {
      c.measured = "not measured";
    }
    checks.push_back(c);
  }
  {
    // Peak resident size of the 8 MiB run; the pages of the file's
    // read-only views that were touched count in it.
    Check c{"memory: peak RSS with 8 MiB caches at most the smallest peer's + 2 MiB", "", -1};
    const EngineResult* t = engine(*main, "tarvex");
    // -1 means no peer seen yet. A peak of 0 is what finish_self leaves when it gets no usage
    // figures, so such peers are passed over rather than winning as the smallest.
    long smallest = -1;
    for (const char* id : {"sqlite", "bdb", "lmdb", "kyoto"}) {
      const EngineResult* e = engine(*main, id);
      if (e && e->peak_rss_kib > 0 && (smallest < 0 || e->peak_rss_kib < smallest)) smallest = e->peak_rss_kib;
    }
    if (t && t->peak_rss_kib > 0 && smallest > 0) {
      c.measured = num(t->peak_rss_kib / 1024.0) + " vs " + num(smallest / 1024.0) + " MiB";
      // Both sides are in KiB, so 2048 is the 2 MiB allowance: with a smallest peer of 10240 KiB,
      // up to 12288 KiB passes.
      c.met = t->peak_rss_kib <= smallest + 2048;
    } else {
      c.measured = "not measured";
    }
    checks.push_back(c);
  }
  {
    Check c{"bytes per entry after fill random no worse than Berkeley DB's and LMDB's", "", -1};
    double t = 0, b = 0, l = 0;
    const bool hb = value(*main, "bdb", bytes_of("fillrandom"), &b);
    const bool hl = value(*main, "lmdb", bytes_of("fillrandom"), &l);
    if (value(*main, "tarvex", bytes_of("fillrandom"), &t) && (hb || hl)) {
      // With both peers measured the smaller figure is the bar, since the entry must be no worse
      // than either: 130 and 150 bytes give 130. With one measured, that one decides alone.
      const double worst_allowed = hb && hl ? std::min(b, l) : (hb ? b : l);
      c.measured = num(t) + " vs " + num(worst_allowed);
      c.met = t <= worst_allowed;
    } else {
      c.measured = "not measured";
    }
    checks.push_back(c);
  }
  o << "## Targets at N = " << with_commas(main->entries) << "\n\n";
  o << "| target | measured (TARVEX ÷ other) | met |\n|---|---:|:---:|\n";
  for (const Check& c : checks)
    o << "| " << c.target << " | " << c.measured << " | " << (c.met == 1 ? "yes" : c.met == 0 ? "**no**" : "–")
      << " |\n";
  o << "\n";
}

void scaling_section(std::ostringstream& o, const RunResult& run, Notes& notes) {
  // Growth needs two sizes, so a run of one size gets no scaling section.
  if (run.sizes.size() < 2) return;
  o << "## Scaling\n\n";
  for (const char* w : {"readrandom", "fillrandom"}) {
    std::string title;
    // Wrapping the id in std::string makes this compare the characters; two const char* would
    // compare addresses.
    for (const WorkloadInfo& i : workloads())
      if (w == std::string(i.id)) title = i.title;
    o << "| " << title << ", µs/op |";
    for (const SizeResult& s : run.sizes) o << " N = " << with_commas(s.entries) << " |";
    o << " growth |\n|---|";
    // One right-aligned column per size plus one for growth, hence <=; three sizes give four. The
    // label column was opened on the line before.
    for (size_t i = 0; i <= run.sizes.size(); ++i) o << "---:|";
    o << "\n";
    for (const EngineInfo& ei : engines()) {
      // The first size decides which engines get a row; one that appears only at later sizes is
      // not listed.
      if (!engine(run.sizes.front(), ei.id)) continue;
      o << "| " << ei.title << " |";
      double first = 0, last = 0;
      // Separate flags, because a time of 0 could not be told from a size that failed. Growth is
      // printed only when both end sizes have a time; failures in between don't matter.
      bool have_first = false, have_last = false;
      for (size_t k = 0; k < run.sizes.size(); ++k) {
        const EngineResult* e = engine(run.sizes[k], ei.id);
        double v = 0;
        if (e && time_of(w)(*e, &v)) {
          o << " " << num(v) << " |";
          if (k == 0) first = v, have_first = true;
          if (k + 1 == run.sizes.size()) last = v, have_last = true;
        } else {
          // The footnote needs an EngineResult for its text, so an engine absent at this size gets
          // a bare "failed". Equal texts share one number through notes.
          o << " failed" << (e ? notes.mark(failure_text(*e, w)) : "") << " |";
        }
      }
      if (have_first && have_last && first > 0)
        o << " " << ratio(last / first) << " |\n";
      else
        o << " – |\n";
    }
    o << "\n";
  }
}

}  // namespace cmp
