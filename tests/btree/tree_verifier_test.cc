// The on-disk tree verifier itself: a hand-built two-level file (written
// byte by byte here, in host and in reversed order) must pass, and each
// kind of damage the verifier exists to catch must be reported.  The
// engine's tests lean on the verifier, so it must neither miss damage nor
// complain about a valid file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "btree/tree_verifier.h"
#include "support/process.h"
#include "tarvex.h"

namespace {

using tvx::test::verify_index_file;
using tvx::test::VerifyOptions;
using tvx::test::VerifyResult;

// Stored in rightsib and leftsib at either end of a sibling chain, and in a free node's child0 and
// leftsib, where the header comment calls it -1. Zero cannot serve, because 0 is a real node
// number: the root here.
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct TEntry {
  int ndx;
  std::string key;  // host order, with the terminator of string keys
  uint32_t rcval;
  // Low bits number the fragment from 0 and bit 7 marks a record's last one: 128 is a record in
  // one piece, while 0 then 129 is a record in two.
  uint8_t dbyte;
  std::string data;    // leaf entries
  uint32_t child = 0;  // branch entries
};

struct TNode {
  uint32_t child0 = 0, rightsib = kNone, leftsib = kNone;
  int16_t level = 0;
  std::vector<TEntry> entries;
  bool free_marks = false;  // on the free-node list
};

// The terminator is part of the key, so "apple" takes 6 bytes and leaves 244 - 6 = 238 bytes of
// data for a full fragment.
std::string s(const char* text) { return std::string(text) + '\0'; }
std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A small index file described node by node and written in either order.
struct Builder {
  // Everything in the struct is held in host order; swapping happens only while bytes() lays out
  // the file. A test can therefore change fields of a finished Builder and get the same damage in
  // both orders.
  bool reversed = false;
  uint8_t keytypes[52] = {};
  uint8_t treeof[52] = {};
  // The position in this vector is the node number that child0, child, rightsib, leftsib and
  // freehead refer to. There must be no more nodes than nodesize, since bytes() sizes the file
  // from nodesize.
  std::vector<TNode> nodes;
  uint32_t root = 0, height = 1, nodesize = 0;
  int32_t freehead = -1;
  uint32_t magic_v = 'V';
  // Raw patches applied to the written bytes: offset, bytes.
  std::vector<std::pair<uint32_t, std::string>> patches;
  // Node header fields to force after the entries are laid out.
  std::vector<std::pair<uint32_t, int16_t>> forced_free;
  // Bytes appended behind the last node.
  size_t extra_tail = 0;

  uint32_t w32(uint32_t v) const { return reversed ? __builtin_bswap32(v) : v; }
  uint16_t w16(uint16_t v) const { return reversed ? __builtin_bswap16(v) : v; }
  // Copies with memcpy because offsets such as 550 and 554 are not multiples of 4.
  void put32(std::string& f, uint32_t off, uint32_t v) const {
    v = w32(v);
    std::memcpy(&f[off], &v, 4);
  }
  void put16(std::string& f, uint32_t off, uint16_t v) const {
    v = w16(v);
    std::memcpy(&f[off], &v, 2);
  }
  // Only TVX_KEY_LONG keys depend on byte order; string keys keep their bytes, or a reversed file
  // would hold them backwards.
  std::string file_key(int ndx, std::string key) const {
    if (reversed && keytypes[ndx] == TVX_KEY_LONG) std::reverse(key.begin(), key.end());
    return key;
  }

  // Works in layers: header, nodes with computed count and free, then forced_free, patches and the
  // tail. Later layers overwrite earlier ones, so damage made through them is not corrected by the
  // layout, while damage made to the nodes still gets matching counts.
  std::string bytes() const {
    // Starts all zero, which leaves the header gap, the space behind each node's last entry and
    // the unused reserve nodes in the state the verifier demands.
    std::string f(1024 + 2048 * nodesize, '\0');
    const uint32_t magic[][2] = {{4, magic_v}, {16, 'A'}, {20, 'L'}, {24, 'I'},
                                 {32, 'D'}, {40, 'A'}, {48, 'T'}, {56, '1'}};
    for (auto& m : magic) put32(f, m[0], m[1]);
    put32(f, 0, 7);
    // Written as plain bytes, not through put32: 1,0,0,0 for the host file and 0,0,0,1 for the
    // reversed one, which takes the host to be little-endian.
    const uint8_t order[4] = {static_cast<uint8_t>(reversed ? 0 : 1), 0, 0, static_cast<uint8_t>(reversed ? 1 : 0)};
    std::memcpy(&f[8], order, 4);
    put32(f, 12, root);
    put32(f, 28, height);
    // Counts only the nodes described, while offset 52 gets the nodes the file has room for. With
    // 5 and 6 in the valid file, node 5 is the never-used reserve.
    put32(f, 36, static_cast<uint32_t>(nodes.size()));
    put32(f, 44, 1);
    put32(f, 52, nodesize);
    put32(f, 60, static_cast<uint32_t>(freehead));
    put32(f, 550, kNone);
    put32(f, 554, kNone);
    std::memcpy(&f[192], keytypes, 52);
    std::memcpy(&f[248], treeof, 52);
    for (size_t n = 0; n < nodes.size(); ++n) {
      const TNode& node = nodes[n];
      const uint32_t base = 1024 + 2048 * static_cast<uint32_t>(n);
      put32(f, base, node.child0);
      put32(f, base + 4, node.rightsib);
      put32(f, base + 8, node.leftsib);
      put16(f, base + 12, static_cast<uint16_t>(node.level));
      // A free node gets its links and level only; count, free and the entry area stay zero.
      if (node.free_marks) continue;
      // Entries start right behind the 18 header bytes, the last two of which are the free field
      // at offset 16.
      uint32_t off = 18;
      for (const TEntry& e : node.entries) {
        const std::string key = file_key(e.ndx, e.key);
        std::string body;
        body += static_cast<char>(e.ndx);
        body += static_cast<char>(e.dbyte);
        // The value is swapped first and then copied as it lies in memory, so it reaches the file
        // in the file's order.
        body += i32(static_cast<int32_t>(w32(e.rcval)));
        body += key;
        if (node.level == 0)
          body += e.data;
        else
          body += i32(static_cast<int32_t>(w32(e.child)));
        // The length byte does not count itself. A leaf body is 6 + key + data, so a full fragment
        // gives 6 + 244 = 250, which still fits in one byte; a branch body is key + 10.
        f[base + off] = static_cast<char>(body.size());
        std::memcpy(&f[base + off + 1], body.data(), body.size());
        off += 1 + static_cast<uint32_t>(body.size());
      }
      put16(f, base + 14, static_cast<uint16_t>(node.entries.size()));
      // For node 3 the entries take 14 and 17 bytes, so off ends at 18 + 31 = 49 and free is 1999.
      put16(f, base + 16, static_cast<uint16_t>(2048 - off));
    }
    for (auto& [n, v] : forced_free) put16(f, 1024 + 2048 * n + 16, static_cast<uint16_t>(v));
    // Patch bytes go in as given, without swapping, and must lie inside the file as it is before
    // the tail is appended.
    for (auto& [off, b] : patches) std::memcpy(&f[off], b.data(), b.size());
    f.append(extra_tail, '\0');
    return f;
  }
};

// Tree 0, two levels; index 1 strings (type 0), index 3 int32 (type 5):
//   node 0  root: child0 = 1, ("apple", 2, frag 1) -> 2, ("kiwi", 5) -> 3
//   node 1  leaf: ("apple", 1), ("apple", 2) in two fragments
//   node 2  leaf: ("cherry", 1), ("kiwi", 5)
//   node 3  leaf: index 3: 10, 20
//   node 4  on the free-node list
//   node 5  never used (reserve)
Builder valid_file(bool reversed) {
  Builder b;
  b.reversed = reversed;
  b.keytypes[1] = TVX_KEY_STRING;
  b.keytypes[3] = TVX_KEY_LONG;
  b.keytypes[50] = TVX_KEY_COUNTED;
  const std::string apple = s("apple");
  const std::string full(244 - apple.size(), 'x');
  TNode root, a, bb, c, freed;
  root.level = 1;
  root.child0 = 1;
  // Each separator repeats the last entry of the child to its left, fragment byte included: 129
  // matches the second piece of ("apple", 2) that ends node 1. Equality is allowed there, and the
  // child after it must hold only greater entries.
  root.entries = {{1, apple, 2, 129, "", 2}, {1, s("kiwi"), 5, 128, "", 3}};
  a.entries = {{1, apple, 1, 128, "one"}, {1, apple, 2, 0, full}, {1, apple, 2, 129, "tail"}};
  bb.entries = {{1, s("cherry"), 1, 128, "c"}, {1, s("kiwi"), 5, 128, ""}};
  c.entries = {{3, i32(10), 7, 128, "ten"}, {3, i32(20), 7, 128, "twenty"}};
  a.rightsib = 2;
  bb.leftsib = 1;
  bb.rightsib = 3;
  c.leftsib = 2;
  freed.free_marks = true;
  freed.child0 = kNone;
  freed.level = -1;
  b.nodes = {root, a, bb, c, freed};
  b.freehead = 4;
  b.height = 2;
  b.nodesize = 6;
  return b;
}

// The stream is closed when the function returns, so the verifier reads a complete file. The name
// is fixed, so a second call with the same directory replaces the first file.
std::string write_file(const tvx::test::TempDir& dir, const Builder& b) {
  const std::string path = dir.file("built.idx");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string f = b.bytes();
  out.write(f.data(), static_cast<std::streamsize>(f.size()));
  return path;
}

class VerifierValid : public testing::TestWithParam<bool> {};

TEST_P(VerifierValid, AcceptsAValidFileAndGivesItsRecords) {
  tvx::test::TempDir dir;
  const VerifyResult r = verify_index_file(write_file(dir, valid_file(GetParam())));
  EXPECT_TRUE(r.ok()) << r.summary();
  EXPECT_EQ(r.height0, 2u);
  EXPECT_EQ(r.leaves, 3u);
  EXPECT_EQ(r.tree_nodes, 4u);
  EXPECT_EQ(r.free_nodes, 1u);
  // The leaves hold seven entries but six records, because the two fragments of ("apple", 2) are
  // joined into one.
  ASSERT_EQ(r.records.size(), 6u);
  EXPECT_EQ(r.records[1].key, s("apple"));
  EXPECT_EQ(r.records[1].rcval, 2u);
  EXPECT_EQ(r.records[1].data, std::string(238, 'x') + "tail");
  EXPECT_EQ(r.records[5].ndx, 3);
  // Keys come back in host order, so the same expectation holds for the reversed file.
  EXPECT_EQ(r.records[5].key, i32(20));
  EXPECT_EQ(r.records[5].data, "twenty");
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, VerifierValid, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Reversed" : "Host"; });

// One way to spoil the valid file. With no_free_allowed set, the options make the difference and
// apply may leave the file as it is.
struct Damage {
  const char* name;
  std::function<void(Builder&)> apply;
  const char* expect;  // a part of some finding
  bool no_free_allowed = false;
};

// Each row starts from a fresh valid_file, so rows do not affect one another. Most change nodes
// before layout, which keeps lengths and free consistent and the damage narrow: FragmentGap's 130
// is bit 7 plus number 2, straight after fragment 0.
const Damage kDamages[] = {
    {"EntriesOutOfOrder", [](Builder& b) { std::swap(b.nodes[2].entries[0], b.nodes[2].entries[1]); },
     "is not above entry"},
    {"OrderAcrossLeaves", [](Builder& b) { b.nodes[2].entries[0].key = s("aardvark"); }, "is not above the last"},
    {"WrongFreeCount", [](Builder& b) { b.forced_free.push_back({2, 100}); }, "free is 100"},
    {"BytesBehindLastEntry", [](Builder& b) { b.patches.push_back({1024 + 2048 * 3 + 2000, "\x01"}); },
     "behind the last entry"},
    {"BrokenLeftLink", [](Builder& b) { b.nodes[3].leftsib = 1; }, "has leftsib 1"},
    {"ChainSkipsANode", [](Builder& b) { b.nodes[1].rightsib = 3; }, "sibling chain"},
    {"WrongLevel", [](Builder& b) { b.nodes[2].level = 1; }, "has level 1, expected 0"},
    {"SeparatorTooHigh", [](Builder& b) { b.nodes[0].entries[0].key = s("cherry"); },
     "not above separator 1"},
    {"SeparatorTooLow", [](Builder& b) { b.nodes[0].entries[1].key = s("grape"); }, "above separator 2"},
    {"LastFragmentWithoutBit7", [](Builder& b) { b.nodes[1].entries[2].dbyte = 1; }, "lacks bit 7"},
    {"FragmentGap", [](Builder& b) { b.nodes[1].entries[2].dbyte = 130; }, "has number 2"},
    {"ShortInnerFragment", [](Builder& b) { b.nodes[1].entries[1].data.resize(100); }, "holds 100 bytes"},
    {"FreeNodeInTree", [](Builder& b) { b.freehead = 2; }, "also in tree 0"},
    {"OrphanNode", [](Builder& b) { b.freehead = -1; }, "neither in a tree nor on the free-node list"},
    {"FreeNodeWhereNoneMayBe", [](Builder&) {}, "free-node list is not empty", true},
    {"BadMagic", [](Builder& b) { b.magic_v = 'W'; }, "magic word at 4"},
    {"MarkerSet", [](Builder& b) { b.patches.push_back({1010, "\x33\x33"}); }, "write-in-progress marker"},
    {"UsedReserveNode", [](Builder& b) { b.patches.push_back({1024 + 2048 * 5 + 7, "\x01"}); },
     "never-used reserve"},
    {"IndexOfAnotherTree", [](Builder& b) { b.treeof[2] = 4; }, "which belongs to tree 4"},
    {"RootNotAUsedNode", [](Builder& b) { b.root = 9; }, "root 9 is not a used node"},
    {"FileTooLong",
     [](Builder& b) {
       // The header now claims 5 nodes, just enough for those described, and the tail adds one
       // node's length: 1024 + 5 * 2048 + 2048 = 13312 bytes, the valid file's length with a
       // smaller nodesize.
       b.nodesize = 5;
       b.extra_tail = 2048;
     },
     "longer than nodesize"},
};

class VerifierDamage : public testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(VerifierDamage, IsReported) {
  const Damage& d = kDamages[std::get<0>(GetParam())];
  Builder b = valid_file(std::get<1>(GetParam()));
  d.apply(b);
  tvx::test::TempDir dir;
  const std::string path = write_file(dir, b);
  VerifyOptions opt;
  opt.allow_free_nodes = !d.no_free_allowed;
  const VerifyResult r = verify_index_file(path, opt);
  bool seen = false;
  // One matching finding is enough, since a single damage may break several rules and be reported
  // more than once.
  for (const std::string& f : r.findings) seen = seen || f.find(d.expect) != std::string::npos;
  EXPECT_TRUE(seen) << "expected a finding with \"" << d.expect << "\", got:\n" << r.summary();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VerifierDamage,
    testing::Combine(testing::Range<size_t>(0, sizeof kDamages / sizeof kDamages[0]), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<size_t, bool>>& i) {
      // The byte order is part of the name because test names within a suite must be unique, and
      // each damage runs twice.
      return std::string(kDamages[std::get<0>(i.param)].name) + (std::get<1>(i.param) ? "Reversed" : "Host");
    });

}  // namespace
