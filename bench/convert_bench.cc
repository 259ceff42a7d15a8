// convert_bench.cc - throughput of the conversion of earlier-format files
// (z_cconvert).
//
// Writes an old file of N entries (default 500,000): keys of 15 digits,
// 40 bytes of data, 16 entries per 1024-byte leaf, with one branch
// node for every 50 leaves; once with the leaves in key order and once
// with them shuffled (an old tree's leaves lie in the file in the order
// its splits made them).  Converts each and prints entries per second and
// the old file's megabytes per second.
// Usage: tvx_convert_bench [entries] [folder for the files]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tarvex.h"

namespace {

constexpr size_t kOldNode = 1024;
constexpr int kDataLen = 40;
constexpr int kPerLeaf = 16;  // 12 + 16 * 63 bytes: the leaf is full
static_assert(12 + kPerLeaf * (23 + kDataLen) <= kOldNode, "the entries fit one old leaf");

// One old leaf of entries first..first+count-1 (layout: level, count, 8
// unused bytes; entries of length, index, key and NUL, record value,
// fragment byte, data).
std::vector<char> leaf(uint32_t first, int count) {
  std::vector<char> n(kOldNode, 0);
  const int16_t c = static_cast<int16_t>(count);
  std::memcpy(n.data() + 2, &c, 2);
  size_t at = 12;
  for (int i = 0; i < count; i++) {
    char key[16];
    std::snprintf(key, sizeof key, "%015u", first + i);
    const uint32_t rcval = first + i;
    n[at] = static_cast<char>(15 + 7 + kDataLen);
    n[at + 1] = 1;
    std::memcpy(&n[at + 2], key, 16);
    std::memcpy(&n[at + 18], &rcval, 4);
    n[at + 22] = static_cast<char>(0x80);
    std::memset(&n[at + 23], 'd', kDataLen);
    at += 23 + kDataLen;
  }
  return n;
}

void write_old(const std::string& path, uint32_t entries, bool shuffled) {
  std::vector<uint32_t> leaves((entries + kPerLeaf - 1) / kPerLeaf);
  std::iota(leaves.begin(), leaves.end(), 0u);
  if (shuffled) std::shuffle(leaves.begin(), leaves.end(), std::mt19937(7));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> header(1024, 0);
  const uint32_t nextrec = entries + 1;
  std::memcpy(header.data() + 16, &nextrec, 4);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::vector<char> branch(kOldNode, 0);
  const int16_t level = 1;
  std::memcpy(branch.data(), &level, 2);
  for (size_t i = 0; i < leaves.size(); i++) {
    const uint32_t first = leaves[i] * kPerLeaf;
    const std::vector<char> n = leaf(first, static_cast<int>(std::min<uint32_t>(kPerLeaf, entries - first)));
    out.write(n.data(), kOldNode);
    if (i % 50 == 49) out.write(branch.data(), kOldNode);
  }
}

// The tool's progress bar runs a callback after every old node; so does
// the benchmark.
int TVX_CALL on_node(ControlBlock*, int, int, int, int) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 500000;
  const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  for (const bool shuffled : {false, true}) {
    const std::string old_path = folder + "/tvx_convert_bench.old";
    const std::string new_path = folder + "/tvx_convert_bench.tvx";
    std::filesystem::remove(new_path);
    write_old(old_path, entries, shuffled);
    const double megabytes = static_cast<double>(std::filesystem::file_size(old_path)) / 1e6;
    const auto start = std::chrono::steady_clock::now();
    const int rc = z_cconvert(old_path.c_str(), new_path.c_str(), on_node);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      std::fprintf(stderr, "tvx_convert_bench: z_cconvert failed: %d\n", rc);
      return 1;
    }
    std::printf("%-16s %10u entries %8.3f s %12.0f entries/s %8.1f MB/s  new file %.1f MB\n",
                shuffled ? "leaves shuffled" : "leaves in order", entries, s, entries / s, megabytes / s,
                static_cast<double>(std::filesystem::file_size(new_path)) / 1e6);
    std::filesystem::remove(old_path);
    std::filesystem::remove(new_path);
  }
  return 0;
}
