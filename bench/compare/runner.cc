// runner.cc - starts one child process per engine and size, reads its
// report lines and its peak memory.
//
// The child is this program again (/proc/self/exe --child ...), so that its
// peak RSS covers only the harness's own arrays and the engine.
#include <errno.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "results.h"

// POSIX leaves this declaration to the program. start_self hands it on when the caller gives no
// environment.
extern char** environ;

namespace cmp {

// Takes the median of the rounds' times, then divides by the operations of one round. An even
// count averages the middle two: 0.2 s and 0.4 s over 1000 operations give 300 µs. The 0 for no
// data is not a time; ok() tells whether there are any rounds.
double WorkloadResult::median_us() const {
  if (seconds.empty() || ops == 0) return 0;
  std::vector<double> s = seconds;
  std::sort(s.begin(), s.end());
  const size_t m = s.size() / 2;
  const double med = s.size() % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  return med * 1e6 / static_cast<double>(ops);
}

double WorkloadResult::bytes_per_entry() const {
  if (bytes.empty() || entries == 0) return 0;
  std::vector<uint64_t> b = bytes;
  std::sort(b.begin(), b.end());
  // For an even count this is the upper of the two middle values, not their mean: of four rounds,
  // the third smallest.
  return static_cast<double>(b[b.size() / 2]) / static_cast<double>(entries);
}

bool eatmydata_loaded() {
  // The maps list names each mapped file, so a preloaded library shows up here too. If the list
  // can't be opened, the loop ends at once and the answer is false.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libeatmydata") != std::string::npos) return true;
  return false;
}

namespace {

// Takes one line of the child's report: a tag, then its fields. Times and byte counts are
// appended, one per round, while ops, entries and note keep the latest value. Lines with an
// unknown tag are ignored.
void parse_line(const std::string& line, EngineResult& r) {
  std::istringstream in(line);
  std::string tag, w;
  in >> tag;
  // The rest of the line as free text, minus the one space that >> leaves after the last word.
  auto rest = [&in] {
    std::string s;
    std::getline(in, s);
    if (!s.empty() && s[0] == ' ') s.erase(0, 1);
    return s;
  };
  if (tag == "setting") {
    r.settings = rest();
  } else if (tag == "base_rss") {
    in >> r.base_rss_kib;
  } else if (tag == "time") {
    double s = 0;
    uint64_t ops = 0;
    in >> w >> s >> ops;
    r.workloads[w].seconds.push_back(s);
    r.workloads[w].ops = ops;
  } else if (tag == "bytes") {
    uint64_t b = 0, n = 0;
    in >> w >> b >> n;
    r.workloads[w].bytes.push_back(b);
    r.workloads[w].entries = n;
  } else if (tag == "note") {
    in >> w;
    r.workloads[w].note = rest();
  } else if (tag == "fail") {
    in >> w;
    const std::string why = rest();
    // "all" is a failure of the whole child. For a single workload the first reason is kept, and
    // later ones don't replace it.
    if (w == "all")
      r.error = why;
    else if (r.workloads[w].failure.empty())
      r.workloads[w].failure = why;
  }
}

}  // namespace

// On success the caller owns both the pid and *out; finish_self closes the one and reaps the
// other.
pid_t start_self(const std::vector<std::string>& args, char** env, int* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // execve wants writable char pointers. They point into copy, which must therefore not change or
  // go away before the exec.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // Only standard output goes to the pipe; standard error stays shared, so the child's progress
    // lines bypass the parser.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execve("/proc/self/exe", argv.data(), env ? env : environ);
    std::perror("exec");
    // Reached only when execve fails. _exit skips the exit handlers and buffers inherited from the
    // parent, and finish_self reports the 127.
    _exit(127);
  }
  // While the parent holds a writing end, the reader would never see end of file and finish_self
  // would hang.
  close(fds[1]);
  *out = fds[0];
  return pid;
}

void finish_self(pid_t pid, int out, const std::function<void(const std::string&)>& on_line, long* peak_rss_kib,
                 std::string* error) {
  FILE* in = fdopen(out, "r");
  char buf[4096];
  // Reads to the end before waiting: a child blocked on a full pipe would never exit.
  while (in && std::fgets(buf, sizeof buf, in)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    on_line(line);
  }
  if (in) std::fclose(in);
  int status = 0;
  struct rusage ru;
  std::memset(&ru, 0, sizeof ru);
  // A signal may interrupt the wait, so EINTR retries. On other errors ru stays zeroed and the
  // peak becomes 0.
  while (wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) break;
  if (peak_rss_kib) *peak_rss_kib = ru.ru_maxrss;
  // Death by signal replaces an earlier message, but a failed exit doesn't: run_child returns 1
  // after "fail all", whose reason says more than the status.
  if (WIFSIGNALED(status))
    *error = "the child died of signal " + std::to_string(WTERMSIG(status));
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && error->empty())
    *error = "the child exited with " + std::to_string(WEXITSTATUS(status));
}

EngineResult run_engine(const std::string& id, const std::string& title, uint32_t entries, int reps,
                        uint32_t lookups, const std::string& dir) {
  EngineResult r;
  r.id = id;
  r.title = title;
  const std::string n = std::to_string(entries), k = std::to_string(reps), l = std::to_string(lookups);
  int out = -1;
  const pid_t pid = start_self({"tvx_compare_bench", "--child", id, "--entries", n, "--reps", k, "--lookups", l,
                                "--dir", dir},
                               nullptr, &out);
  if (pid < 0) {
    r.error = "fork failed";
    return r;
  }
  // parse_line and finish_self both write r.error; the lines are all parsed before the exit status
  // is judged.
  finish_self(pid, out, [&r](const std::string& line) { parse_line(line, r); }, &r.peak_rss_kib, &r.error);
  return r;
}

}  // namespace cmp
