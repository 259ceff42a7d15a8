// host.h - tvx_host_bench: the jobs hosts of a shared index file run, for
// TARVEX and for the peers configured as their users would for the same
// job:
//   shared   one writer process and several reader processes on one store
//            for a fixed time (reads/s, writes/s)
//   records  records of five fields, two of them keyed (one with
//            duplicates): add, find by each key and read, update changing a
//            keyed field, delete (µs per record)
//   durable  small transactions, each committed to the disk (commits/s),
//            and for TARVEX a kill at a random point, the recovery and a
//            check that every committed transaction is there
// The parent starts this program again for each workload and engine
// (--child WORKLOAD ENGINE, with the parent's own options); the child
// reports lines on its standard output:
//   setting <text>           the engine's settings
//   value <figure> <number>  one round's figure (several rounds: several lines)
//   note <text>              a remark for the results
//   fail <text>              the child failed
// The durable child runs without the parent's LD_PRELOAD (libeatmydata), so
// that its syncs reach the disk.
#ifndef TVX_COMPARE_HOST_H
#define TVX_COMPARE_HOST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host {

struct Params {
  uint32_t shared_entries = 100000;
  double shared_seconds = 5;
  int shared_rounds = 5;
  int readers = 3;
  uint32_t records = 200000;
  int record_rounds = 5;
  uint32_t transactions = 20000;
  int durable_rounds = 3;
  bool crash = true;  // the kill and recovery check after the durable run
  std::string dir = "host-data";
};

// One engine's results of one workload, as the parent collected them.
struct Run {
  std::string workload, engine, title, settings, error;
  std::vector<std::string> notes;
  std::map<std::string, std::vector<double>> values;  // figure -> one per round

  bool has(const std::string& f) const;
  double median(const std::string& f) const;
  double low(const std::string& f) const;  // the smallest and largest round
  double high(const std::string& f) const;
  int rounds(const std::string& f) const;
};

struct EngineName {
  const char* id;
  const char* title;
};

// The engines of each workload, in the order of its table.
const std::vector<EngineName>& shared_engines();
const std::vector<EngineName>& record_engines();
const std::vector<EngineName>& durable_engines();
const std::vector<EngineName>& crash_engines();

// The child's side: runs `engine`'s part of a workload and reports on
// stdout; failures are thrown as std::runtime_error.
void child_shared(const std::string& engine, const Params& p);
void child_records(const std::string& engine, const Params& p);
void child_durable(const std::string& engine, const Params& p);
// The kill-and-recover check of TARVEX's durable transactions: "tarvex"
// with a backup image, "tarvex-plain" without one.
void child_crash(const std::string& engine, const Params& p);

// The child's report lines.
void report_setting(const std::string& text);
void report_value(const std::string& figure, double v);
void report_note(const std::string& text);

// The parent's side: runs the child for `workload` and `engine`
// (`argv` = the parent's own arguments) and collects its lines.
Run run_child(const std::string& workload, const EngineName& engine, const std::vector<std::string>& argv,
              bool without_preload);

// The Markdown document of the runs, with the target table.
std::string host_report(const std::vector<Run>& runs, const Params& p, double total_seconds, bool eatmydata,
                        const std::string& load_at_start);
// The load average now, "1.0, 2.0, 3.0".
std::string load_average();

}  // namespace host

#endif
