// btree_bench.cc - throughput of the B-tree engine on one index.
//
// Workloads on N entries (default 1,000,000) with a 16-byte string key
// (key type 0: 15 digits and the terminator) and 100 bytes of data, in an
// exclusive file with the lazy write policy 0 and an 8 MiB node cache
// (4096 buffers):
//   random insert    cdupadd of the N keys in a shuffled order
//   random find      cfind of N keys picked at random (all present)
//   full scan        cfirst, then cnext to the end
//   ascending insert cdupadd of the N keys in order, into a second file
// Prints operations per second for each and the bytes on disk per entry of
// both files.  Usage: tvx_btree_bench [entries] [folder for the files]
// [node buffers, default 4096].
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

#include "tarvex.h"

namespace {

constexpr int kDataLen = 100;
const TvxKeyDesc kKeys[] = {{1, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};

void make_key(uint32_t i, char* key) { std::snprintf(key, 16, "%015u", i); }

void make_data(uint32_t i, char* data) {
  for (int b = 0; b < kDataLen; ++b) data[b] = static_cast<char>((i * 31 + b) & 0xFF);
}

[[noreturn]] void die(const char* what, int rc) {
  std::fprintf(stderr, "tvx_btree_bench: %s failed: %d\n", what, rc);
  std::exit(1);
}

class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void report(const char* name, uint32_t ops, double s) {
  std::printf("%-18s %10u ops %9.3f s %12.0f ops/s\n", name, ops, s, s > 0 ? ops / s : 0.0);
}

void open_file(ControlBlock* cb, const std::string& path, bool create) {
  std::memset(cb, 0, sizeof *cb);
  const int rc = create ? bcreate(cb, path.c_str(), 'E', TVX_ORDER_HOST, kKeys)
                        : bopen(cb, path.c_str(), 'E', TVX_ACCESS_READWRITE, kKeys);
  if (rc != 0) die(create ? "bcreate" : "bopen", rc);
  if (csetfile(cb, TVX_POLICY_LAZY) != 0) die("csetfile", -1);
}

void close_file(ControlBlock* cb) {
  const int rc = mclose(cb);
  if (rc != 0) die("mclose", rc);
}

void insert(ControlBlock* cb, const std::vector<uint32_t>& order, const char* name) {
  char key[16], data[kDataLen];
  Timer t;
  for (uint32_t i : order) {
    make_key(i, key);
    make_data(i, data);
    cb->keyorder = 1;
    const int rc = cdupadd(cb, 1, key, i, data, kDataLen);
    if (rc != 0) die("cdupadd", rc);
  }
  report(name, static_cast<uint32_t>(order.size()), t.seconds());
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000u;
  const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  if (n == 0) {
    std::fprintf(stderr, "usage: tvx_btree_bench [entries] [folder]\n");
    return 2;
  }
  const std::string random_path = (folder / "tvx_bench_random.idx").string();
  const std::string ascending_path = (folder / "tvx_bench_ascending.idx").string();
  ciunlink(random_path.c_str());
  ciunlink(ascending_path.c_str());
  const int buffers = argc > 3 ? std::atoi(argv[3]) : 4096;
  if (cibufnum(buffers) != 0) die("cibufnum", -1);
  std::printf("%u entries, 16-byte string keys, %d bytes of data, policy 0, %d buffers\n", n, kDataLen, buffers);

  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937 rng(12345);
  std::shuffle(order.begin(), order.end(), rng);

  ControlBlock cb;
  open_file(&cb, random_path, true);
  insert(&cb, order, "random insert");
  close_file(&cb);

  open_file(&cb, random_path, false);
  {
    char key[16];
    std::vector<char> data(256);
    Timer t;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t i = rng() % n;
      make_key(i, key);
      const int rc = cfind(&cb, 1, key, i, data.data(), static_cast<int>(data.size()));
      if (rc != 0) die("cfind", rc);
    }
    report("random find", n, t.seconds());
  }
  {
    std::vector<char> data(256);
    Timer t;
    uint32_t seen = 0;
    int rc = cfirst(&cb, 1, data.data(), static_cast<int>(data.size()));
    while (rc == 0) {
      ++seen;
      rc = cnext(&cb, 1, data.data(), static_cast<int>(data.size()));
    }
    if (rc != -1 || seen != n) die("full scan", rc == -1 ? static_cast<int>(seen) : rc);
    report("full scan", seen, t.seconds());
  }
  close_file(&cb);

  std::sort(order.begin(), order.end());
  open_file(&cb, ascending_path, true);
  insert(&cb, order, "ascending insert");
  close_file(&cb);

  const double random_bytes = static_cast<double>(std::filesystem::file_size(random_path));
  const double ascending_bytes = static_cast<double>(std::filesystem::file_size(ascending_path));
  std::printf("bytes on disk per entry: %.1f (random inserts), %.1f (ascending inserts)\n", random_bytes / n,
              ascending_bytes / n);
  ciunlink(random_path.c_str());
  ciunlink(ascending_path.c_str());
  return 0;
}
