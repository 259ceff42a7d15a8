// host_main.cc - tvx_host_bench (see host.h): the parent that runs every
// workload's child per engine and writes the results document.
//
//   tvx_host_bench [--workloads shared,records,durable] [--quick]
//                  [--shared-entries N] [--shared-seconds S] [--shared-rounds R]
//                  [--records N] [--record-rounds R] [--transactions N]
//                  [--durable-rounds R] [--no-crash] [--dir FOLDER] [--out FILE]
//
// --quick: short counts (20,000 shared entries for 1 s, 3 rounds; 20,000
// records, 3 rounds; 1,000 transactions).  Run it under libeatmydata's
// preload (scripts/bench does): the shared and records children keep it,
// the durable child runs without it, its stores in FOLDER on the disk.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"
#include "results.h"

// One binary plays two roles: without --child it starts itself once per wanted workload and
// engine, and with --child it runs a single workload and prints what it measured. The two sides
// meet in a protocol of tagged stdout lines (setting, value, note, fail), written by the report
// functions and main's catch block and parsed by run_child into a Run. The Run accessors then
// reduce the values of repeated rounds to one figure. Children parse the parent's options again,
// so a new option or tag has to be understood in both roles.
extern char** environ;

namespace host {

const std::vector<EngineName>& shared_engines() {
  static const std::vector<EngineName> e = {
      {"tarvex", "TARVEX"}, {"sqlite", "SQLite"}, {"bdb", "Berkeley DB"}, {"lmdb", "LMDB"}};
  return e;
}

const std::vector<EngineName>& record_engines() {
  static const std::vector<EngineName> e = {{"tarvex", "TARVEX"}, {"sqlite", "SQLite"}, {"bdb", "Berkeley DB"}};
  return e;
}

// The ids travel on the command line and must match the strings make_store compares; another id
// makes the child throw. "tarvex-calls" also makes child_durable cut the number of transactions.
const std::vector<EngineName>& durable_engines() {
  static const std::vector<EngineName> e = {{"tarvex", "TARVEX"},
                                            {"tarvex-image", "TARVEX with backup image"},
                                            {"tarvex-calls", "TARVEX, each call its own write access"},
                                            {"sqlite", "SQLite"},
                                            {"bdb", "Berkeley DB"},
                                            {"lmdb", "LMDB"}};
  return e;
}

// Returns 0 for a figure without values, which looks the same as a measured 0; has() tells the two
// apart.
double Run::low(const std::string& f) const {
  auto it = values.find(f);
  return it == values.end() || it->second.empty() ? 0 : *std::min_element(it->second.begin(), it->second.end());
}

double Run::high(const std::string& f) const {
  auto it = values.find(f);
  return it == values.end() || it->second.empty() ? 0 : *std::max_element(it->second.begin(), it->second.end());
}

// The id "tarvex" means something else here than in durable_engines(): child_crash attaches an
// image for every id except "tarvex-plain", while the durable run of "tarvex" has none.
const std::vector<EngineName>& crash_engines() {
  static const std::vector<EngineName> e = {{"tarvex", "TARVEX with backup image"},
                                            {"tarvex-plain", "TARVEX without a backup image"}};
  return e;
}

// A run with an error counts as having no figures, even if some rounds were reported before it
// failed. The other accessors do not look at the error.
bool Run::has(const std::string& f) const {
  auto it = values.find(f);
  return error.empty() && it != values.end() && !it->second.empty();
}

// Sorts a copy, so the values keep the order of the rounds. Values 3, 1, 2 give m = 1 and the
// median 2; 4, 1, 3, 2 give m = 2 and (2 + 3) / 2 = 2.5.
double Run::median(const std::string& f) const {
  auto it = values.find(f);
  if (it == values.end() || it->second.empty()) return 0;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int Run::rounds(const std::string& f) const {
  auto it = values.find(f);
  return it == values.end() ? 0 : static_cast<int>(it->second.size());
}

void report_setting(const std::string& text) { std::printf("setting %s\n", text.c_str()); }
// The figure's name must hold no blanks, because run_child reads name and number as two
// blank-separated words. Flushing after each value lets finished rounds reach the parent even if
// the child is killed later.
void report_value(const std::string& figure, double v) {
  std::printf("value %s %.9g\n", figure.c_str(), v);
  std::fflush(stdout);
}
void report_note(const std::string& text) { std::printf("note %s\n", text.c_str()); }

// Failures come back in Run::error instead of being thrown, so the caller can go on with the next
// engine.
Run run_child(const std::string& workload, const EngineName& engine, const std::vector<std::string>& argv,
              bool without_preload) {
  Run r;
  r.workload = workload;
  r.engine = engine.id;
  r.title = engine.title;
  std::vector<std::string> args{"tvx_host_bench"};
  args.insert(args.end(), argv.begin(), argv.end());
  args.insert(args.end(), {"--child", workload, engine.id});
  std::vector<char*> env;
  // Only pointers are copied; the strings still belong to environ. Dropping LD_PRELOAD matters for
  // the durable child, which refuses to run with libeatmydata loaded.
  for (char** e = environ; *e; ++e)
    if (!without_preload || std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  env.push_back(nullptr);
  int out = -1;
  const pid_t pid = cmp::start_self(args, env.data(), &out);
  if (pid < 0) {
    r.error = "fork failed";
    return r;
  }
  auto on_line = [&r](const std::string& line) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    std::string rest;
    std::getline(s, rest);
    // The blank between tag and text is still in front after getline; just that one is removed.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (tag == "setting") {
      r.settings = rest;
    } else if (tag == "note") {
      r.notes.push_back(rest);
    } else if (tag == "fail") {
      if (r.error.empty()) r.error = rest;
    } else if (tag == "value") {
      std::istringstream v(rest);
      std::string f;
      double x = 0;
      // Repeated figures append, one element per report: "value commits_per_s 812.5" adds 812.5 to
      // the list of commits_per_s. A line without a readable number is dropped.
      if (v >> f >> x) r.values[f].push_back(x);
    }
  };
  std::string error;
  cmp::finish_self(pid, out, on_line, nullptr, &error);
  // The child's own fail text wins over the error finish_self gives.
  if (r.error.empty()) r.error = error;
  return r;
}

}  // namespace host

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "tvx_host_bench: %s\n"
               "usage: tvx_host_bench [--workloads shared,records,durable] [--quick] [--shared-entries N]\n"
               "                      [--shared-seconds S] [--shared-rounds R] [--records N] [--record-rounds R]\n"
               "                      [--transactions N] [--durable-rounds R] [--no-crash] [--dir FOLDER]\n"
               "                      [--out FILE]\n",
               why.c_str());
  std::exit(2);
}

// Accepts 1 to 10,000,000. "12x" fails because parsing stops at the x, and an empty string because
// it yields 0. The upper limit also keeps the casts to int and the product of transactions and 10
// inserts within 32 bits.
uint32_t count(const std::string& s) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (!end || *end || v == 0 || v > 10000000ul) usage("bad count: " + s);
  return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  host::Params p;
  std::string workloads = "shared,records,durable", out, child_w, child_e;
  std::vector<std::string> own;  // the options the children get again
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so the value is not taken for an option in the next pass.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + a);
      return argv[++i];
    };
    if (a == "--child") {
      child_w = value();
      child_e = value();
      continue;
    }
    own.push_back(a);
    // Options apply from left to right: "--quick --records 500" runs 500 records, "--records 500
    // --quick" runs 20,000.
    if (a == "--quick") {
      p.shared_entries = 20000;
      p.shared_seconds = 1;
      p.shared_rounds = 3;
      p.records = 20000;
      p.record_rounds = 3;
      p.transactions = 1000;
    } else if (a == "--no-crash") {
      p.crash = false;
    } else {
      const std::string v = value();
      own.push_back(v);
      if (a == "--workloads") workloads = v;
      else if (a == "--shared-entries") p.shared_entries = count(v);
      else if (a == "--shared-seconds") p.shared_seconds = std::strtod(v.c_str(), nullptr);
      else if (a == "--shared-rounds") p.shared_rounds = static_cast<int>(count(v));
      else if (a == "--readers") p.readers = static_cast<int>(count(v));
      else if (a == "--records") p.records = count(v);
      else if (a == "--record-rounds") p.record_rounds = static_cast<int>(count(v));
      else if (a == "--transactions") p.transactions = count(v);
      else if (a == "--durable-rounds") p.durable_rounds = static_cast<int>(count(v));
      else if (a == "--dir") p.dir = v;
      else if (a == "--out") out = v;
      else usage("unknown argument " + a);
    }
  }
  // Also catches text that is no number, for which strtod returns 0.
  if (p.shared_seconds <= 0) usage("--shared-seconds must be above 0");

  if (!child_w.empty()) {
    try {
      if (child_w == "shared") host::child_shared(child_e, p);
      else if (child_w == "records") host::child_records(child_e, p);
      else if (child_w == "durable") host::child_durable(child_e, p);
      else if (child_w == "crash") host::child_crash(child_e, p);
      else throw std::runtime_error("unknown workload " + child_w);
    } catch (const std::exception& e) {
      // Goes to stdout, not stderr, because the parent reads the reason from there into
      // Run::error.
      std::printf("fail %s\n", e.what());
      return 1;
    }
    return 0;
  }

  const bool eatmydata = cmp::eatmydata_loaded();
  if (!eatmydata)
    std::fprintf(stderr, "tvx_host_bench: warning: libeatmydata is not preloaded; shared and records syncs reach the disk\n");
  const auto t0 = std::chrono::steady_clock::now();
  const std::string load_at_start = host::load_average();
  std::vector<host::Run> runs;
  auto wanted = [&workloads](const char* w) {
    // The crash check goes with the durable run.
    const std::string name = std::string(w) == "crash" ? "durable" : w;
    // The added commas make only whole names match: ",records," is found in ",shared,records,",
    // but ",record," is not.
    return ("," + workloads + ",").find("," + name + ",") != std::string::npos;
  };
  // Failed runs stay in the list for the report and do not change the parent's exit status.
  auto run_all = [&](const char* w, const std::vector<host::EngineName>& engines, bool without_preload) {
    if (!wanted(w)) return;
    for (const host::EngineName& e : engines) {
      std::fprintf(stderr, "%s: %s\n", w, e.title);
      runs.push_back(host::run_child(w, e, own, without_preload));
      if (!runs.back().error.empty()) std::fprintf(stderr, "  failed: %s\n", runs.back().error.c_str());
    }
  };
  std::filesystem::create_directories(p.dir);
  run_all("shared", host::shared_engines(), false);
  run_all("records", host::record_engines(), false);
  run_all("durable", host::durable_engines(), true);
  if (p.crash) run_all("crash", host::crash_engines(), true);
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const std::string md = host::host_report(runs, p, total, eatmydata, load_at_start);
  std::fputs(md.c_str(), stdout);
  if (!out.empty()) {
    std::ofstream f(out);
    f << md;
    // Covers a failed open too, since such a stream stays in its failed state through the write.
    if (!f) {
      std::fprintf(stderr, "tvx_host_bench: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
