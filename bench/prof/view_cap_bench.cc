// view_cap_bench.cc - what the cap on the read-only views of the file
// costs in lookups and saves in resident memory.
//
//   tvx_view_cap_bench fill FILE N         N entries (16-byte keys of key
//                                           type 0, 100 bytes of data) in a
//                                           random order, policy 0
//   tvx_view_cap_bench find FILE N         N random hits with an 8 MiB node
//                                           cache
// `find` prints µs per lookup and the process's resident memory split into
// anonymous memory and file pages (from /proc/self/smaps_rollup after the
// lookups: the views are still mapped).  A smaller cap on the views comes
// from the preload view_cap_preload.cc (TVX_VIEW_CAP_MIB).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tarvex.h"

namespace {

constexpr int kDataLen = 100;
const TvxKeyDesc kKeys[] = {{1, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};

void make_key(uint32_t i, char* key) { std::snprintf(key, 16, "%015u", i); }

[[noreturn]] void die(const char* what, int rc) {
  std::fprintf(stderr, "tvx_view_cap_bench: %s failed: %d\n", what, rc);
  std::exit(1);
}

long smaps_kib(const char* field) {
  std::ifstream f("/proc/self/smaps_rollup");
  std::string name;
  long v = 0;
  while (f >> name) {
    if (name == field) {
      f >> v;
      return v;
    }
    std::getline(f, name);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tvx_view_cap_bench fill FILE N | find FILE N\n");
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  const uint32_t n = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (cibufnum(4096) != 0) die("cibufnum", -1);
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  char key[16], data[256];
  if (mode == "fill") {
    ciunlink(path.c_str());
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    int rc = bcreate(&cb, path.c_str(), 'E', TVX_ORDER_HOST, kKeys);
    if (rc) die("bcreate", rc);
    if (csetfile(&cb, TVX_POLICY_LAZY) != 0) die("csetfile", -1);
    std::memset(data, 7, sizeof data);
    for (uint32_t i : order) {
      make_key(i, key);
      rc = cdupadd(&cb, 1, key, 0, data, kDataLen);
      if (rc) die("cdupadd", rc);
    }
    rc = mclose(&cb);
    return rc ? 1 : 0;
  }
  int rc = bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READWRITE, kKeys);
  if (rc) die("bopen", rc);
  std::mt19937 rng(1);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t k = 0; k < n; ++k) {
    make_key(rng() % n, key);
    rc = cfind(&cb, 1, key, 0, data, sizeof data);
    if (rc) die("cfind", rc);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long rss = smaps_kib("Rss:"), anon = smaps_kib("Anonymous:");
  const char* cap = std::getenv("TVX_VIEW_CAP_MIB");
  std::printf("cap %s MiB  %.3f us/lookup  rss %.1f MiB = anonymous %.1f + file %.1f\n", cap ? cap : "(none)",
              s * 1e6 / n, rss / 1024.0, anon / 1024.0, (rss - anon) / 1024.0);
  mclose(&cb);
  return 0;
}
