// damaged_file_test.cc - one damaged file each for what the mutation pass
// counts (fuzz_mutation_test.cc): damage a walk or an insert meets must be
// reported (-30 / -31), never delivered as success or built upon.
//   - keys out of order inside a leaf;
//   - a left-sibling link that skips a leaf;
//   - a free-list head that names a leaf of the tree;
//   - a `nodenext` that names a leaf of the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reliability/pending.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

// File layout (host byte order): header words, node n at 1024 + 2048 n,
// node header child0 / rightsib / leftsib / level / count / free, entries
// from byte 18 (length byte, index, fragment byte, record value, key).
constexpr size_t kNodeNextAt = 36, kFreeHeadAt = 60, kRoot0At = 12;
constexpr size_t kFirstNode = 1024, kNodeBytes = 2048, kEntries = 18, kEntryKey = 7;

const TvxKeyDesc kKeys[] = {{0, 0, nullptr}};

std::string key_of(int i, size_t len) {
  char head[16];
  std::snprintf(head, sizeof head, "d%04d-", i);
  return std::string(head) + std::string(len, static_cast<char>('a' + i % 26));
}

class DamagedFile : public ::testing::Test {
 protected:
  // A file of n entries of index 1 (keys of `len` bytes), closed.
  void make(int n, size_t len) {
    path_ = dir_.file("damaged.idx");
    ControlBlock cb;
    std::memset(&cb, 0, sizeof cb);
    ASSERT_EQ(bcreate(&cb, path_.c_str(), 'E', TVX_ORDER_HOST, kKeys), 0);
    for (int i = 0; i < n; ++i) {
      std::string k = key_of(i * 2, len);
      ASSERT_EQ(cdupadd(&cb, 1, k.data(), 0, "v", 1), 0);
      keys_.push_back(k);
    }
    ASSERT_EQ(mclose(&cb), 0);
    std::ifstream in(path_, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void save() {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }
  uint32_t word(size_t off) const {
    uint32_t v;
    std::memcpy(&v, &bytes_[off], 4);
    return v;
  }
  void set_word(size_t off, uint32_t v) { std::memcpy(&bytes_[off], &v, 4); }
  size_t node(uint32_t n) const { return kFirstNode + kNodeBytes * n; }
  // The leaves of a two-level tree, left to right: the root's child0 and
  // the children of its entries.
  std::vector<uint32_t> leaves() const {
    const size_t root = node(word(kRoot0At));
    std::vector<uint32_t> out = {word(root)};
    size_t off = root + kEntries;
    const int count = static_cast<int16_t>(bytes_[root + 14] | bytes_[root + 15] << 8);
    for (int i = 0; i < count; ++i) {
      const size_t len = bytes_[off];
      out.push_back(word(off + 1 + len - 4));
      off += len + 1;
    }
    return out;
  }
  // Walks index 1; the keys met, and the code that ended the walk.
  int walk(ControlBlock* cb, bool forward, std::vector<std::string>* met) {
    char buf[8];
    int rc = forward ? cfirst(cb, 1, buf, sizeof buf) : clast(cb, 1, buf, sizeof buf);
    for (int i = 0; rc == 0 && i < 1000; ++i) {
      met->emplace_back(static_cast<const char*>(cb->keyptr));
      rc = forward ? cnext(cb, 1, buf, sizeof buf) : cprev(cb, 1, buf, sizeof buf);
    }
    return rc;
  }
  int open(ControlBlock* cb) {
    std::memset(cb, 0, sizeof *cb);
    return bopen(cb, path_.c_str(), 'E', TVX_ACCESS_READWRITE, kKeys);
  }

  TempDir dir_;
  std::string path_;
  std::vector<std::string> keys_;
  std::vector<uint8_t> bytes_;
};

TEST_F(DamagedFile, KeysOutOfOrderInALeafAreReportedByTheWalk) {
  make(3, 4);
  // The first key of the root leaf now sorts after the others.
  bytes_[node(0) + kEntries + kEntryKey] = 'z';
  save();
  ControlBlock cb;
  ASSERT_EQ(open(&cb), 0);
  std::vector<std::string> met;
  const int rc = walk(&cb, true, &met);
  EXPECT_TRUE(rc == TVX_E_NODE || std::is_sorted(met.begin(), met.end()))
      << "the walk ended with " << rc << " after delivering keys out of order";
  EXPECT_EQ(rc, TVX_E_NODE);
  mclose(&cb);
}

// The order of a leaf is checked where the leaf is read from the file; the
// walk must still meet it whatever happened to the leaf since: read
// without a cache, held in the cache by an earlier find, or changed and
// split by inserts made after it was read.
struct LaterWalk {
  const char* name;
  int buffers;
  int finds;    // finds before the walk
  int inserts;  // inserts of long keys before the walk (splits the leaf)
};

class DamagedFileOrder : public DamagedFile, public ::testing::WithParamInterface<LaterWalk> {
 protected:
  void TearDown() override { cibufnum(100); }
};

TEST_P(DamagedFileOrder, KeysOutOfOrderAreReportedByALaterWalk) {
  const LaterWalk& w = GetParam();
  ASSERT_EQ(cibufnum(w.buffers), 0);
  make(3, 4);
  bytes_[node(0) + kEntries + kEntryKey] = 'z';
  save();
  ControlBlock cb;
  ASSERT_EQ(open(&cb), 0);
  char buf[8];
  for (int i = 0; i < w.finds; ++i) {
    std::string k = keys_.back();  // the search meets it first
    EXPECT_EQ(cfind(&cb, 1, k.data(), 0, buf, sizeof buf), 0);
  }
  for (int i = 0; i < w.inserts; ++i) {
    std::string k = key_of(2 * i + 1, 200);
    ASSERT_EQ(cdupadd(&cb, 1, k.data(), 0, "v", 1), 0);
  }
  std::vector<std::string> met;
  EXPECT_EQ(walk(&cb, true, &met), TVX_E_NODE);
  met.clear();
  EXPECT_EQ(walk(&cb, false, &met), TVX_E_NODE);
  mclose(&cb);
}

INSTANTIATE_TEST_SUITE_P(Reads, DamagedFileOrder,
                         ::testing::Values(LaterWalk{"NoCache", 0, 0, 0}, LaterWalk{"NoCacheAfterInserts", 0, 0, 24},
                                           LaterWalk{"CachedByAFind", 100, 3, 0},
                                           LaterWalk{"SplitByInserts", 100, 1, 24}),
                         [](const ::testing::TestParamInfo<LaterWalk>& i) { return std::string(i.param.name); });

TEST_F(DamagedFile, ALeftSiblingLinkThatSkipsALeafIsReported) {
  make(24, 200);  // three leaves or more under one root
  const std::vector<uint32_t> leaf = leaves();
  ASSERT_GE(leaf.size(), 3u);
  set_word(node(leaf[2]) + 8, leaf[0]);  // leaf 2 points back past leaf 1
  save();
  ControlBlock cb;
  ASSERT_EQ(open(&cb), 0);
  std::vector<std::string> forward, backward;
  EXPECT_EQ(walk(&cb, true, &forward), TVX_E_FAIL);
  EXPECT_TRUE(forward == keys_) << "forward the chain is whole";
  const int rc = walk(&cb, false, &backward);
  std::reverse(backward.begin(), backward.end());
  EXPECT_TRUE(rc == TVX_E_NODE || backward == keys_)
      << "the backward walk ended with " << rc << " after " << backward.size() << " of " << keys_.size() << " entries";
  mclose(&cb);
}

// The allocator takes what the free list or nodenext names; a node that
// carries no free marks (level -1) or is not blank belongs to the tree.
struct AllocationDamage {
  const char* name;
  size_t field;
};

void PrintTo(const AllocationDamage& d, std::ostream* os) { *os << d.name; }

class AllocationFromADamagedHeader : public DamagedFile, public ::testing::WithParamInterface<AllocationDamage> {};

TEST_P(AllocationFromADamagedHeader, ALiveNodeIsNotHandedOutAgain) {
  // A free-list head is read anyway and must carry the free marks; a node
  // that `nodenext` names is known to be live only when it is in memory,
  // and one the reserve on disk holds may be what a failed split left
  // there, which is no loss to write over.
  TVX_SKIP_PENDING(GetParam().field == kNodeNextAt
                       ? "a nodenext that names a live node not in memory is taken: telling it from a failed split's "
                         "leftover takes the consistency check"
                       : nullptr);
  make(24, 200);
  const std::vector<uint32_t> leaf = leaves();
  ASSERT_GE(leaf.size(), 3u);
  const uint32_t victim = std::max(leaf[1], word(kRoot0At) + 1);  // above the root: nodenext may name it
  set_word(GetParam().field, victim);
  save();
  ControlBlock cb;
  ASSERT_EQ(open(&cb), 0) << "the header alone looks sane";
  // Inserts until one needs a new node.
  int rc = 0;
  std::vector<std::string> acked = keys_;
  for (int i = 0; i < 24 && rc == 0; ++i) {
    std::string k = key_of(i * 2 + 1, 200);
    rc = cdupadd(&cb, 1, k.data(), 0, "n", 1);
    if (rc == 0) acked.push_back(k);
  }
  EXPECT_LT(rc, 0) << "an insert took a node of the tree";
  mclose(&cb);
  if (cb.openstate == 'O') imgclose(&cb);
  // Whatever was acknowledged is still there.
  ASSERT_EQ(open(&cb), 0);
  std::vector<std::string> met;
  EXPECT_EQ(walk(&cb, true, &met), TVX_E_FAIL);
  std::sort(acked.begin(), acked.end());
  EXPECT_TRUE(met == acked) << met.size() << " entries of " << acked.size() << " acknowledged ones are left";
  mclose(&cb);
}

INSTANTIATE_TEST_SUITE_P(Fields, AllocationFromADamagedHeader,
                         ::testing::Values(AllocationDamage{"FreeListHead", kFreeHeadAt},
                                           AllocationDamage{"NodeNext", kNodeNextAt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvx::test
