// workloads.h - the workloads of the comparative benchmark, run inside the
// child process of one engine, and the line protocol by which the child
// reports to the parent.
//
// Protocol (one line each, on the child's standard output):
//   setting <text>                         the engine's settings
//   base_rss <KiB>                         peak RSS before the engine starts
//   time <workload> <seconds> <ops>        one run of a workload
//   bytes <workload> <bytes> <entries>     file bytes after a fill
//   note <workload> <text>                 a remark after a fill
//   fail <workload> <text>                 the workload failed in a run
#ifndef TVX_COMPARE_WORKLOADS_H
#define TVX_COMPARE_WORKLOADS_H

#include <cstdint>
#include <string>
#include <vector>

namespace cmp {

struct WorkloadInfo {
  const char* id;
  const char* title;
  bool is_fill;
};

// The workloads in the order they run and are shown.
const std::vector<WorkloadInfo>& workloads();

// Runs `reps` rounds of every workload on `entries` entries with the engine
// `engine`, its files under `dir`, reporting on stdout.  With `lookups` > 0
// only the lookups run (the scaling run): one random fill, then `reps`
// rounds of `lookups` random hits and as many missing keys.  Returns the
// exit code for the child.
int run_child(const std::string& engine, uint32_t entries, int reps, uint32_t lookups, const std::string& dir);

}  // namespace cmp

#endif
