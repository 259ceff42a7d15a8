// workload.h - the workloads the fault and power-loss sweeps run.
//
// A workload is a base file and a run over it.  `prepare` builds the base
// (without faults, through a Session on a new file; the file is closed at
// the end); `run` is what the sweeps repeat with a fault at every
// operation: it opens the file, makes its calls and closes it, all
// through the Session, which keeps the model of what the file may hold.
// A later layer adds a workload in its own file:
//
//   void prepare_records(Session& s) { ... }
//   void run_records(Session& s) {
//     s.open();
//     s.call("dadd", [&](ControlBlock* cb) { return dadd(cb, fields); },
//            {{EntryId{49, key, id}, packed}});
//     s.close();
//   }
//   TVX_REGISTER_WORKLOAD(records, /*rebal=*/false, prepare_records, run_records);
//
// Runs must stay small (a few hundred storage calls): the sweeps repeat
// them once per call and fault kind.
#ifndef TVX_TESTS_RELIABILITY_WORKLOAD_H
#define TVX_TESTS_RELIABILITY_WORKLOAD_H

#include <string>
#include <vector>

#include "reliability/session.h"

namespace tvx::test::rel {

struct Workload {
  const char* name;
  bool rebal;  // deletes free emptied nodes
  void (*prepare)(Session&);  // null: there is no base file, the run makes it
  void (*run)(Session&);
  // The run attaches a backup image at image_path(file) (and may leave a
  // transaction log): the check runs the documented recovery first.
  bool image;
  // Transactions: only write policy 4 can run it.
  bool marker_only;
  // make test takes every `stride`th call of its sweeps (make soak all).
  int stride;
};

// The base of several workloads: 24 string entries (a tree of three
// levels) and 4 integer keys with data of several fragments.
void prepare_half(Session& s);

// Where a run's backup image and transaction mirror live.
std::string image_path(const std::string& file);
std::string mirror_path(const std::string& file);
// Copies a file's bytes over another's.
void copy_file_bytes(const std::string& from, const std::string& to);

// Every registered workload, in name order.
std::vector<const Workload*> workloads();
const Workload* find_workload(const std::string& name);

struct WorkloadRegistrar {
  explicit WorkloadRegistrar(const Workload* w);
};

// Keys and data the workloads share: a string key of about 150 bytes that
// sorts by `i` (so a leaf holds a dozen entries and a tree of 40 entries
// has three levels), a 32-bit key, and data bytes that tell records apart.
std::string long_key(int i);
std::string int_key(int32_t v);
std::string data_of(uint32_t seed, size_t len);

}  // namespace tvx::test::rel

// Registers a workload from its two functions (at static initialisation).
#define TVX_REGISTER_WORKLOAD(wname, wrebal, wprepare, wrun) \
  TVX_REGISTER_WORKLOAD_WITH(wname, wrebal, wprepare, wrun, false, false, 1)
// ... one that attaches a backup image, may run only under policy 4, and
// is swept at every `wstride`th call in make test.
#define TVX_REGISTER_WORKLOAD_WITH(wname, wrebal, wprepare, wrun, wimage, wmarker, wstride)                    \
  static const ::tvx::test::rel::Workload kWorkload_##wname = {#wname,  wrebal,  wprepare, wrun,              \
                                                               wimage, wmarker, wstride};                   \
  static const ::tvx::test::rel::WorkloadRegistrar kWorkloadRegistrar_##wname(&kWorkload_##wname)

#endif  // TVX_TESTS_RELIABILITY_WORKLOAD_H
