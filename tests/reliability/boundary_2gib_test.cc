// boundary_2gib_test.cc - the 2 GiB limit of 32-bit file offsets.
//
// A small tree whose header says the file is just short of the limit
// (nodenext = nodesize = the last few nodes; the tail is a sparse hole):
// inserts that need new nodes grow the file up to the last node that fits
// below 2^31 and then fail with a clear code; no write ever lands at a
// wrapped offset (over the header or the tree), the file never passes
// 2^31 bytes, and it stays readable with every acknowledged entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fault_env.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

constexpr uint64_t kLimit = 0x80000000ull;  // 2^31: no position reaches it
constexpr uint32_t kFirstNode = 1024;
constexpr uint32_t kNodeBytes = 2048;
// Nodes that fit below the limit: node n ends at 1024 + 2048 (n + 1).
constexpr uint32_t kMaxNodes = static_cast<uint32_t>((kLimit - 1 - kFirstNode) / kNodeBytes);
constexpr size_t kNodeNextAt = 36, kNodeSizeAt = 52;

const TvxKeyDesc kKeys[] = {{0, 0, nullptr}};

std::string key_of(int i) {
  char head[16];
  std::snprintf(head, sizeof head, "b%05d-", i);
  return std::string(head) + std::string(200, static_cast<char>('a' + i % 26));
}

struct BoundaryCase {
  char mode;
  int policy;
};

class TwoGiBBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(TwoGiBBoundary, TheNodeThatWouldCrossTheLimitIsRefusedAndTheFileStaysReadable) {
  const BoundaryCase c = GetParam();
  TempDir dir;
  const std::string path = dir.file("near2g.idx");
  std::vector<std::string> acked;
  {
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    ASSERT_EQ(bcreate(&cb, path.c_str(), 'E', TVX_ORDER_HOST, kKeys), 0);
    for (int i = 0; i < 20; ++i) {
      std::string k = key_of(i * 2);
      ASSERT_EQ(cdupadd(&cb, 1, k.data(), 0, "x", 1), 0);
      acked.push_back(k);
    }
    ASSERT_EQ(mclose(&cb), 0);
  }
  // The header says the file is 3 nodes short of the limit; the tail up
  // to there is a hole.
  const uint32_t near = kMaxNodes - 3;
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(kNodeNextAt);
    f.write(reinterpret_cast<const char*>(&near), 4);
    f.seekp(kNodeSizeAt);
    f.write(reinterpret_cast<const char*>(&near), 4);
  }
  std::error_code ec;
  std::filesystem::resize_file(path, kFirstNode + uint64_t{kNodeBytes} * near, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 2 GiB here: " << ec.message();

  FaultEnv watch;  // every write, to see where it lands
  bool wrapped = false;
  uint64_t highest = 0;
  watch.set_write_observer([&](const std::string&, uint32_t pos, uint32_t len) {
    const uint64_t end = uint64_t{pos} + len;
    highest = std::max(highest, end);
    // Below node 0 only the header and the marker are ever written.
    if (pos < kFirstNode && !(pos == 0 && len == 558) && !(pos == 1010 && len == 2)) wrapped = true;
    // Nodes of the tree made before the header was edited are written again
    // only when they change; a node write elsewhere below the old end of
    // the tree would be a wrapped offset.
    if (pos >= kFirstNode && (pos - kFirstNode) % kNodeBytes != 0) wrapped = true;
    if (end > kLimit) wrapped = true;
  });
  int failure = 0;
  {
    ScopedEnv use(&watch);
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    ASSERT_EQ(bopen(&cb, path.c_str(), c.mode, TVX_ACCESS_READWRITE, kKeys), 0);
    ASSERT_EQ(csetfile(&cb, c.policy), 0);
    for (int i = 0; i < 400 && failure == 0; ++i) {
      std::string k = key_of(i * 2 + 1);
      const int rc = cdupadd(&cb, 1, k.data(), 0, "y", 1);
      if (rc == 0) acked.push_back(k);
      else failure = rc;
    }
    // An insert that finds room in its leaf needs no new node.
    std::string k = key_of(999);
    const int rc = cdupadd(&cb, 1, k.data(), 0, "z", 1);
    if (rc == 0) acked.push_back(key_of(999));
    else EXPECT_EQ(rc, failure);
    EXPECT_EQ(mclose(&cb), 0);
    if (cb.openstate == 'O') imgclose(&cb);
  }
  EXPECT_EQ(failure, TVX_E_WRITE) << "the file is full";
  EXPECT_FALSE(wrapped) << "a write landed at a wrapped offset";
  EXPECT_LE(highest, kFirstNode + uint64_t{kNodeBytes} * kMaxNodes);
  EXPECT_LE(std::filesystem::file_size(path), kLimit);

  // Readable, with every acknowledged entry, forwards and backwards.
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  ASSERT_EQ(bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READ, kKeys), 0);
  std::sort(acked.begin(), acked.end());
  std::vector<std::string> forward, backward;
  char buf[16];
  for (int rc = cfirst(&cb, 1, buf, sizeof buf); rc == 0; rc = cnext(&cb, 1, buf, sizeof buf))
    forward.emplace_back(static_cast<const char*>(cb.keyptr));
  for (int rc = clast(&cb, 1, buf, sizeof buf); rc == 0; rc = cprev(&cb, 1, buf, sizeof buf))
    backward.emplace_back(static_cast<const char*>(cb.keyptr));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, acked);
  EXPECT_EQ(backward, acked);
  for (const std::string& k : acked) {
    std::string probe = k;
    EXPECT_EQ(cfind(&cb, 1, probe.data(), 0, buf, sizeof buf), 0) << k.substr(0, 7);
  }
  EXPECT_EQ(mclose(&cb), 0);
}

INSTANTIATE_TEST_SUITE_P(Policies, TwoGiBBoundary,
                         ::testing::Values(BoundaryCase{'E', TVX_POLICY_ALL}, BoundaryCase{'E', TVX_POLICY_LAZY},
                                           BoundaryCase{'S', TVX_POLICY_HEADER}),
                         [](const auto& info) {
                           return std::string(info.param.mode == 'E' ? "Exclusive" : "Shared") + "Policy" +
                                  std::to_string(info.param.policy);
                         });

}  // namespace
}  // namespace tvx::test
