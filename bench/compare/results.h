// results.h - what the parent process collects from the engines' children,
// and the two steps that produce and print it.
#ifndef TVX_COMPARE_RESULTS_H
#define TVX_COMPARE_RESULTS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cmp {

struct WorkloadResult {
  std::vector<double> seconds;  // one per round
  uint64_t ops = 0;
  std::vector<uint64_t> bytes;  // fills: file bytes after each round
  uint64_t entries = 0;
  std::string note;
  std::string failure;

  bool ok() const { return failure.empty() && !seconds.empty(); }
  double median_us() const;      // per operation
  double bytes_per_entry() const;
};

struct EngineResult {
  std::string id, title, settings;
  std::map<std::string, WorkloadResult> workloads;
  long peak_rss_kib = 0;  // of the child, from wait4
  long base_rss_kib = 0;  // the child's peak before its engine started
  std::string error;      // the child itself failed

  const WorkloadResult* find(const std::string& w) const {
    auto it = workloads.find(w);
    return it == workloads.end() ? nullptr : &it->second;
  }
};

struct SizeResult {
  uint32_t entries = 0;
  uint32_t lookups = 0;  // > 0: a lookup-only size of the scaling run
  std::vector<EngineResult> engines;
};

struct RunResult {
  std::vector<SizeResult> sizes;
  uint32_t main_entries = 0;
  int reps = 0;
  bool eatmydata = false;
  double total_seconds = 0;
  std::string build;
};

// Runs the engine `id` in a child process of this program on `entries`
// entries (lookups only when `lookups` > 0); the child's files go under
// `dir`.
EngineResult run_engine(const std::string& id, const std::string& title, uint32_t entries, int reps,
                        uint32_t lookups, const std::string& dir);

// Starts this program again (/proc/self/exe) with `args` (args[0] its
// name) and the environment `env` (NULL: this process's), its standard
// output on a pipe whose reading end goes to *out.  The child's pid, or -1.
pid_t start_self(const std::vector<std::string>& args, char** env, int* out);

// Hands each line the child of start_self writes to `on_line` until it
// ends, then waits for it: its peak RSS (when `peak_rss_kib` is given), and
// in *error a death by signal, or a failed exit when *error is empty.
void finish_self(pid_t pid, int out, const std::function<void(const std::string&)>& on_line, long* peak_rss_kib,
                 std::string* error);

// True when libeatmydata is loaded into this process.
bool eatmydata_loaded();

// The Markdown results document.
std::string markdown_report(const RunResult& run);

}  // namespace cmp

#endif
