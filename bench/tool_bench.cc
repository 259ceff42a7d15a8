// tool_bench.cc - the `tarvex` tool against the library under it.
//
// On N generated TSV lines (default 500,000; 16-byte string keys in random
// order, record values, 40 bytes of data):
//   fill, library    bcreate exclusive, cdupadd of the parsed lines in
//                    their order, write policy 0, mclose
//   walk, library    the filled file opened shared and read-only, cfirst
//                    and cnext with a data buffer inside read brackets of
//                    4,096 entries
//   dump tsv, text, json   the tool on the same file, output to the null
//                    device (walk and dumps in turns, round by round)
//   load --exclusive the tool on the same lines, with the same node cache
//   load (shared)    the tool's default: shared, write brackets of 1,000
// Each is run `rounds` times (default 3) and the best time counts, so that
// other work on the machine weighs less.  Prints each time and the tool's
// time as a multiple of the library's.
// Usage: tvx_tool_bench [lines] [folder] [cache bytes, default 8 MiB] [rounds]
// (the tool is the `tarvex` beside this program).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "tarvex.h"

namespace {

constexpr int kDataLen = 40;
constexpr int kBracketEntries = 4096;
constexpr int kBufferBytes = 2072;  // one node buffer of the cache
const TvxKeyDesc kKeys[] = {{1, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};

[[noreturn]] void die(const char* what, int rc) {
  std::fprintf(stderr, "tvx_tool_bench: %s failed: %d\n", what, rc);
  std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Line {
  char key[16];
  uint32_t rcval;
  char data[kDataLen];
};

int g_rounds = 3;

// Processor time (user and system) of this process and of its finished
// children: on a busy machine it varies less than the time on the clock.
double cpu_seconds() {
#if defined(_WIN32)
  return 0;
#else
  double s = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    s += u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
  }
  return s;
#endif
}

struct Time {
  double wall = 0, cpu = 0;
};

// The best of the rounds of `work`, which `prepare` readies before each.
template <typename Prepare, typename Work>
Time best(Prepare prepare, Work work) {
  Time b;
  for (int r = 0; r < g_rounds; r++) {
    prepare();
    const double cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double s = seconds_since(start), c = cpu_seconds() - cpu;
    if (r == 0 || s < b.wall) b.wall = s;
    if (r == 0 || c < b.cpu) b.cpu = c;
  }
  return b;
}

void run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "tvx_tool_bench: %s gave %d\n", command.c_str(), rc);
    std::exit(1);
  }
}

void row(const char* name, Time t, Time base) {
  std::printf("%-22s %8.3f s  %8.3f s cpu", name, t.wall, t.cpu);
  if (base.wall > 0) std::printf("  %5.2fx  %5.2fx cpu", t.wall / base.wall, base.cpu > 0 ? t.cpu / base.cpu : 0.0);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 500000u;
  const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const long cache = argc > 3 ? std::atol(argv[3]) : 8L << 20;
  g_rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  if (n == 0 || cache <= 0 || g_rounds <= 0) {
    std::fprintf(stderr, "usage: tvx_tool_bench [lines] [folder] [cache bytes] [rounds]\n");
    return 2;
  }
  const std::string tool = (std::filesystem::path(argv[0]).parent_path() / "tarvex").string();
#if defined(_WIN32)
  const char* null_device = "NUL";
#else
  const char* null_device = "/dev/null";
#endif
  const std::string input = (folder / "tvx_tool_bench.tsv").string();
  const std::string lib_file = (folder / "tvx_tool_bench_lib.tvx").string();
  const std::string ex_file = (folder / "tvx_tool_bench_ex.tvx").string();
  const std::string sh_file = (folder / "tvx_tool_bench_sh.tvx").string();
  for (const std::string* f : {&lib_file, &ex_file, &sh_file}) ciunlink(f->c_str());

  // The lines, in a random order.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937 rng(20240601);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<Line> lines(n);
  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (!f) die("writing the input", -1);
    for (uint32_t i = 0; i < n; i++) {
      Line& l = lines[i];
      std::snprintf(l.key, sizeof l.key, "k%014u", order[i]);
      l.rcval = i;
      for (int b = 0; b < kDataLen; b++) l.data[b] = static_cast<char>('a' + (order[i] + b) % 26);
      std::fprintf(f, "%s\t%u\t%.*s\n", l.key, l.rcval, kDataLen, l.data);
    }
    std::fclose(f);
  }
  const int buffers = static_cast<int>(cache / kBufferBytes);
  const std::string cache_arg = std::to_string(cache);
  std::printf("%u lines, 16-byte string keys in random order, %d bytes of data, cache %ld bytes (%d buffers)\n", n,
              kDataLen, cache, buffers);

  // The library's own exclusive fill.
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  int rc = 0;
  const Time fill = best([&] { ciunlink(lib_file.c_str()); if (cibufnum(buffers) != 0) die("cibufnum", -1); },
                           [&] {
                             rc = bcreate(&cb, lib_file.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, kKeys);
                             if (rc != 0) die("bcreate", rc);
                             if ((rc = csetfile(&cb, TVX_POLICY_LAZY)) != 0) die("csetfile", rc);
                             for (Line& l : lines) {
                               if ((rc = cdupadd(&cb, 1, l.key, l.rcval, l.data, kDataLen)) != 0) die("cdupadd", rc);
                             }
                             if ((rc = mclose(&cb)) != 0) die("mclose", rc);
                           });
  row("fill, library", fill, Time{});
#if !defined(_WIN32)
  sync();  // the fill's writes reach the disk before anything is timed against them
#endif

  // The library's walk, as the tool opens the file (shared, read-only),
  // and the tool's dumps, in turns, so that each round sees the machine
  // alike.
  if (cibufnum(100) != 0) die("cibufnum", -1);
  std::vector<char> data(65536);
  const auto walk_once = [&] {
    if ((rc = _bopen(&cb, lib_file.c_str(), TVX_MODE_SHARED, TVX_ACCESS_READ)) != 0) die("_bopen", rc);
    uint32_t seen = 0;
    if ((rc = strtread(&cb)) != 0) die("strtread", rc);
    rc = cfirst(&cb, 1, data.data(), static_cast<int>(data.size()));
    while (rc == 0) {
      if (++seen % kBracketEntries == 0) {
        if (endread(&cb) != 0 || strtread(&cb) != 0) die("read bracket", -1);
      }
      rc = cnext(&cb, 1, data.data(), static_cast<int>(data.size()));
    }
    if (endread(&cb) != 0 || rc != TVX_E_FAIL || seen != n) die("walk", static_cast<int>(seen));
    if ((rc = mclose(&cb)) != 0) die("mclose", rc);
  };
  const std::string to_null = std::string(" > ") + null_device;
  const char* formats[] = {"tsv", "text", "json"};
  Time walk, dumps[3];
  const int rounds = g_rounds;
  g_rounds = 1;
  for (int r = 0; r < rounds; r++) {
    const auto keep_best = [r](Time* b, Time t) {
      if (r == 0 || t.wall < b->wall) b->wall = t.wall;
      if (r == 0 || t.cpu < b->cpu) b->cpu = t.cpu;
    };
    keep_best(&walk, best([] {}, walk_once));
    for (int f = 0; f < 3; f++) {
      const std::string command = tool + " dump " + lib_file + " --index 1 --format " + formats[f] + to_null;
      keep_best(&dumps[f], best([] {}, [&] { run(command); }));
    }
  }
  g_rounds = rounds;
  row("walk, library", walk, Time{});
  for (int f = 0; f < 3; f++) row((std::string("dump --format ") + formats[f]).c_str(), dumps[f], walk);

  row("load --exclusive",
      best([&] { ciunlink(ex_file.c_str()); },
           [&] { run(tool + " load " + ex_file + " --index 1 --create --exclusive --cache " + cache_arg + " " + input + to_null); }),
      fill);
  row("load (shared)",
      best([&] { ciunlink(sh_file.c_str()); },
           [&] { run(tool + " load " + sh_file + " --index 1 --create --cache " + cache_arg + " " + input + to_null); }),
      fill);

  for (const std::string* f : {&lib_file, &ex_file, &sh_file}) ciunlink(f->c_str());
  std::remove(input.c_str());
  return 0;
}
