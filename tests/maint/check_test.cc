// check_test.cc - z_bcheck and z_ccheck on sound files of every shape and
// on files with one piece of damage each: the finding and its node, the
// repair, and what the rejects file receives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datafile/field_desc.h"
#include "maint/check_fixture.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

const TvxKeyDesc kStringIndex[] = {{1, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};

const rel::Seed& seed(const std::string& name) {
  for (const rel::Seed& s : sound_files())
    if (s.name == name) return s;
  static rel::Seed none;
  ADD_FAILURE() << "no seed " << name;
  return none;
}

class CheckTest : public FileTest {
 protected:
  // A file of index 1 (string keys) with these records, closed.
  void make(const std::string& p, int order, const std::vector<std::pair<std::string, std::string>>& records) {
    std::remove(p.c_str());
    Block cb;
    ASSERT_EQ(bcreate(cb, p.c_str(), 'E', order, kStringIndex), 0);
    uint32_t rc = 1;
    for (const auto& [key, data] : records) {
      char k[256] = {};
      std::memcpy(k, key.data(), key.size());
      ASSERT_EQ(cdupadd(cb, 1, k, rc++, const_cast<char*>(data.data()), static_cast<int>(data.size())), 0);
    }
  }
  // The whole data of the record `key` (0 found, -1 not found).
  int find_record(const std::string& p, const std::string& key, std::string* data = nullptr) {
    Block cb;
    EXPECT_EQ(bopen(cb, p.c_str(), 'E', TVX_ACCESS_READ, kStringIndex), 0);
    char k[256] = {};
    std::memcpy(k, key.data(), key.size());
    std::vector<char> buf(40000);
    const int rc = cfind(cb, 1, k, 0, buf.data(), static_cast<int>(buf.size()));
    if (rc > 1 || rc < 0) return -1;
    if (data) data->assign(buf.data(), static_cast<size_t>(cb->datalen));
    return 0;
  }
};

int count_entries(const std::map<std::vector<uint8_t>, int>& m) {
  int n = 0;
  for (const auto& [e, c] : m) n += c;
  return n;
}

// Every shape in both byte orders: both checks find nothing and the
// repair leaves every byte as it was.
TEST_F(CheckTest, SoundFilesPassBothChecksAndTheRepairChangesNothing) {
  ASSERT_FALSE(sound_files().empty());
  for (const rel::Seed& s : sound_files()) {
    SCOPED_TRACE(s.name);
    const std::string p = path(s.name + ".idx"), rej = path(s.name + ".rej");
    write_file(p, s.bytes);
    int32_t node = 7, code = 7;
    EXPECT_EQ(bcheck_file(p, &node, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(node, 0);
    const std::vector<TvxKeyDesc> kd = descs_of(p);
    EXPECT_EQ(z_ccheck(p.c_str(), rej.c_str(), kd.data(), nullptr), 0);
    EXPECT_EQ(but_counter(read_file(p)), but_counter(s.bytes));
    EXPECT_TRUE(leaf_entries(rej).empty());
    EXPECT_EQ(bcheck_file(rej), 0);
    // Without the segment tables of compound keys neither check reports
    // what it cannot judge.
    {
      Block plain;
      ASSERT_EQ(_bopen(plain, p.c_str(), 'E', TVX_ACCESS_READ), 0);
      EXPECT_EQ(bcheck(plain), 0) << plain->chkcode << " at " << plain->chknode;
    }
    EXPECT_EQ(z_ccheck(p.c_str(), nullptr, nullptr, nullptr), 0);
  }
}

// A data file whose index 5 has tree 1 of its own (the others on tree 0),
// with a kept transaction log and a free list from rebalancing deletes:
// sound for both checks in both byte orders.
TEST_F(CheckTest, DataFilesWithALogAndATreeOfTheirOwnAreSound) {
  const TvxKeyDesc kd[] = {{1, TVX_KEY_STRING, nullptr}, {5, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
  for (int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
    SCOPED_TRACE(order);
    const std::string p = path("data.idx"), rej = path("data.rej");
    std::remove(p.c_str());
    std::remove(rej.c_str());
    std::vector<char> recbuf(4000);
    {
      Block cb;
      ASSERT_EQ(dbcreate(cb, p.c_str(), recbuf.data(), static_cast<int>(recbuf.size()), 'E', order, kd), 0);
    }
    // Index 5 gets tree 1: an empty root leaf in the first reserve node.
    RawFile f(read_file(p));
    const uint32_t root = f.nodes();
    f.set_header(root, NodeHeader{0, kNoNode, kNoNode, 0, 0, kEmptyNodeFree});
    f.bytes()[offsetof(FileHeader, treeof) + 4] = 1;
    f.bytes()[offsetof(FileHeader, heights)] = 1;
    f.set_word(offsetof(FileHeader, roots), root);
    f.set_word(offsetof(FileHeader, nodenext), root + 1);
    write_file(p, f.bytes());

    Block cb;
    ASSERT_EQ(dbopen(cb, p.c_str(), recbuf.data(), static_cast<int>(recbuf.size()), 'E', TVX_ACCESS_READWRITE, kd), 0);
    char name[200];
    int32_t number = 0;
    TvxField list[] = {field('S', TVX_KEY_STRING, 'D', sizeof name, 1, name), field('L', 'N', 'N', 4, 0, &number),
                       field('E', 'N', 'N', 0, 0, nullptr)};
    for (int i = 0; i < 120; ++i) {
      std::snprintf(name, sizeof name, "%0150d", (i * 37) % 120);
      number = i;
      ASSERT_EQ(dadd(cb, list), 0);
      int32_t k = i * 1000;
      ASSERT_EQ(cdupadd(cb, 5, &k, static_cast<uint32_t>(i), const_cast<char*>("five"), 4), 0);
    }
    ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
    ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
    for (int i = 120; i < 140; ++i) {
      int32_t k = i * 1000;
      ASSERT_EQ(cdupadd(cb, 5, &k, static_cast<uint32_t>(i), const_cast<char*>("log"), 3), 0);
    }
    ASSERT_EQ(transend(cb, 3), 0);
    cb->rebal = 1;
    for (int i = 0; i < 100; ++i) {
      std::snprintf(name, sizeof name, "%0150d", i);
      char key[256] = {};
      std::memcpy(key, name, std::strlen(name) + 1);
      ASSERT_GE(cfind(cb, 1, key, 0, nullptr, 0), 0);
      ASSERT_EQ(cdelcur(cb, 1), 0);
    }
    EXPECT_NE(+cb->freehead, -1);
    EXPECT_NE(+cb->logkept, -1);
    EXPECT_EQ(bcheck(cb), 0) << cb->chkcode << " at " << cb->chknode;
    cb.close();
    const std::vector<uint8_t> before = read_file(p);
    EXPECT_EQ(z_ccheck(p.c_str(), rej.c_str(), kd, nullptr), 0);
    EXPECT_EQ(but_counter(read_file(p)), but_counter(before));
    EXPECT_EQ(bcheck_file(p), 0);
  }
}

TEST_F(CheckTest, ADescendingLeafIsFoundAndRepaired) {
  for (int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
    SCOPED_TRACE(order);
    const std::string p = path("desc.idx"), rej = path("desc.rej");
    std::remove(rej.c_str());
    std::vector<std::pair<std::string, std::string>> recs;
    for (int i = 0; i < 12; ++i) recs.push_back({"k" + std::to_string(10 + i), "value " + std::to_string(i)});
    make(p, order, recs);
    const auto before = leaf_entries(p);
    RawFile f(read_file(p));
    ASSERT_EQ(f.word(offsetof(FileHeader, height0)), 1u);
    std::vector<std::vector<uint8_t>> es;
    for (uint32_t off : f.entries(0)) es.insert(es.begin(), {f.node(0) + off, f.node(0) + off + f.node(0)[off] + 1});
    f.set_entries(0, es);
    write_file(p, f.bytes());

    int32_t node = -5, code = 0;
    EXPECT_EQ(bcheck_file(p, &node, &code), -1);
    EXPECT_EQ(node, 0);
    EXPECT_EQ(code, -208);
    EXPECT_EQ(ccheck(p.c_str(), rej.c_str()), -13);
    EXPECT_EQ(bcheck_file(p, &node, &code), 0) << code << " at " << node;
    // The first entry (now the greatest key) stays; the rest went to the
    // rejects file; none is lost.
    const auto kept = leaf_entries(p), rejected = leaf_entries(rej);
    EXPECT_EQ(count_entries(kept), 1);
    EXPECT_EQ(count_entries(rejected), 11);
    auto both = kept;
    for (const auto& [e, c] : rejected) both[e] += c;
    EXPECT_EQ(both, before);
    EXPECT_EQ(find_record(p, "k21"), 0);
  }
}

// The power fails at each write of a repair in turn: whatever reached the
// disk, every entry is in the file or in the rejects file, and the file is
// the damaged one or the repaired one.
TEST_F(CheckTest, APowerLossDuringTheRepairLosesNoEntry) {
  const std::string p = path("power.idx"), rej = path("power.rej");
  std::vector<std::pair<std::string, std::string>> recs;
  for (int i = 0; i < 12; ++i) recs.push_back({"k" + std::to_string(10 + i), std::string(40, 'a' + i)});
  make(p, TVX_ORDER_REVERSED, recs);
  RawFile f(read_file(p));
  std::vector<std::vector<uint8_t>> es;
  for (uint32_t off : f.entries(0)) es.insert(es.begin(), {f.node(0) + off, f.node(0) + off + f.node(0)[off] + 1});
  f.set_entries(0, es);
  write_file(p, f.bytes());
  const auto all = leaf_entries(p);
  bool finished = false;
  int writes = 0;  // of the whole repair
  for (int w = 1; !finished && w < 400; ++w) {
    writes = w;
    SCOPED_TRACE(w);
    write_file(p, f.bytes());
    std::remove(rej.c_str());
    {
      FaultEnv fault;
      fault.record_unflushed(true);
      fault.power_off_at_write(w);
      ScopedEnv use(&fault);
      const int rc = z_ccheck(p.c_str(), rej.c_str(), nullptr, nullptr);
      finished = !fault.powered_off();
      if (finished) {
        EXPECT_EQ(rc, -13);
      }
      fault.crash(static_cast<uint32_t>(w));
    }
    auto both = leaf_entries(p);
    for (const auto& [e, c] : leaf_entries(rej)) both[e] += c;
    for (const auto& [e, c] : all) EXPECT_GE(both[e], c) << "an entry is in neither file";
    int32_t node = 0, code = 0;
    const int rc = bcheck_file(p, &node, &code);
    EXPECT_TRUE(rc == 0 || (rc == -1 && code == -208)) << rc << " " << code;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(writes, 12) << "the rejects file's writes and the leaf's";
}

// A record of 20 fragments spread over several leaves loses its last
// fragment: the whole chain leaves the file for the rejects file, the
// records around it stay.
TEST_F(CheckTest, AChainStoppingBeforeItsLastFragmentIsRemovedWhole) {
  for (int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
    SCOPED_TRACE(order);
    const std::string p = path("chain.idx"), rej = path("chain.rej");
    std::remove(rej.c_str());
    std::vector<std::pair<std::string, std::string>> recs;
    for (char c = 'a'; c <= 'z'; ++c) recs.push_back({std::string(1, c), std::string(c == 'm' ? 4700 : 30, c)});
    make(p, order, recs);
    RawFile f(read_file(p));
    uint32_t leaf = kNoNode;
    int leaves_of_m = 0;
    for (uint32_t n = 0; n < f.nodes(); ++n) {
      if (f.header(n).level != 0) continue;
      bool has_m = false;
      for (uint32_t off : f.entries(n)) {
        const uint8_t* e = f.node(n) + off;
        if (e[7] != 'm') continue;
        has_m = true;
        if (e[2] & kLastFragment) leaf = n;
      }
      leaves_of_m += has_m;
    }
    ASSERT_NE(leaf, kNoNode);
    ASSERT_GE(leaves_of_m, 2);
    std::vector<std::vector<uint8_t>> es;
    int m_fragments = 0;
    for (uint32_t off : f.entries(leaf)) {
      const uint8_t* e = f.node(leaf) + off;
      if (e[7] == 'm') ++m_fragments;
      if (e[7] != 'm' || !(e[2] & kLastFragment)) es.push_back({e, e + e[0] + 1});
    }
    f.set_entries(leaf, es);
    write_file(p, f.bytes());
    const auto damaged = leaf_entries(p);

    int32_t node = 0, code = 0;
    EXPECT_EQ(bcheck_file(p, &node, &code), -1);
    EXPECT_EQ(code, -209);
    EXPECT_EQ(node, static_cast<int32_t>(leaf));
    EXPECT_EQ(ccheck(p.c_str(), rej.c_str()), -13);
    EXPECT_EQ(bcheck_file(p, &node, &code), 0) << code << " at " << node;
    const auto rejected = leaf_entries(rej);
    EXPECT_EQ(count_entries(rejected), 19);
    for (const auto& [e, c] : rejected) EXPECT_EQ(e[7], 'm');
    auto both = leaf_entries(p);
    for (const auto& [e, c] : rejected) both[e] += c;
    EXPECT_EQ(both, damaged);
    EXPECT_EQ(find_record(p, "m"), -1);
    std::string data;
    EXPECT_EQ(find_record(p, "n", &data), 0);
    EXPECT_EQ(data, std::string(30, 'n'));
    (void)m_fragments;
  }
}

struct Damage {
  const char* what;
  const char* seed;
  // Edits the file; gives the node the finding must name.
  std::function<uint32_t(RawFile&)> edit;
  int32_t code;
};

uint32_t last_free(RawFile& f) {
  uint32_t n = f.word(offsetof(FileHeader, freehead));
  while (f.header(n).rightsib != kNoNode) n = f.header(n).rightsib;
  return n;
}

// The first node of level `level` in tree 0 (down child0 from the root).
uint32_t leftmost(RawFile& f, int level) {
  uint32_t n = f.word(offsetof(FileHeader, root0));
  while (f.header(n).level > level) n = f.header(n).child0;
  return n;
}

const Damage kDamage[] = {
    {"free node with free 2029", "freed-host",
     [](RawFile& f) {
       return f.edit_header(f.word(offsetof(FileHeader, freehead)), [](NodeHeader& h) { h.free = 2029; });
     },
     -212},
    {"cycle in the free list", "freed-reversed",
     [](RawFile& f) {
       const uint32_t head = f.word(offsetof(FileHeader, freehead));
       f.edit_header(last_free(f), [&](NodeHeader& h) { h.rightsib = head; });
       return head;
     },
     -212},
    {"free list names a tree node", "freed-host",
     [](RawFile& f) {
       const uint32_t leaf = leftmost(f, 0);
       f.edit_header(last_free(f), [&](NodeHeader& h) { h.rightsib = leaf; });
       return leaf;
     },
     -212},
    {"leaf linked to itself", "deep3-host",
     [](RawFile& f) {
       const uint32_t leaf = leftmost(f, 0);
       return f.edit_header(leaf, [&](NodeHeader& h) { h.rightsib = leaf; });
     },
     -205},
    {"left link skips a leaf", "deep3-reversed",
     [](RawFile& f) {
       const uint32_t a = leftmost(f, 0), c = f.header(f.header(a).rightsib).rightsib;
       return f.edit_header(c, [&](NodeHeader& h) { h.leftsib = a; });
     },
     -206},
    {"child link back to the root", "deep4-host",
     [](RawFile& f) {
       const uint32_t root = f.word(offsetof(FileHeader, root0));
       f.edit_header(leftmost(f, 1), [&](NodeHeader& h) { h.child0 = root; });
       return root;
     },
     -213},
    {"root of tree 2 not where its height says", "trees-reversed",
     [](RawFile& f) {
       f.bytes()[offsetof(FileHeader, heights) + 1] += 1;
       return f.word(offsetof(FileHeader, roots) + 4);
     },
     -201},
    {"free count out of range", "small-host",
     [](RawFile& f) {
       return f.edit_header(f.word(offsetof(FileHeader, root0)), [](NodeHeader& h) { h.free = 2031; });
     },
     -202},
    {"entry count out of range", "deep3-host",
     [](RawFile& f) { return f.edit_header(leftmost(f, 1), [](NodeHeader& h) { h.count = 291; }); },
     -203},
    {"index number 51", "small-reversed",
     [](RawFile& f) {
       const uint32_t n = f.word(offsetof(FileHeader, root0));
       f.node(n)[f.entries(n).at(1) + 1] = 51;
       return n;
     },
     -207},
    {"entry of an index on another tree", "trees-host",
     [](RawFile& f) {
       const uint32_t n = leftmost(f, 0);
       f.node(n)[f.entries(n).back() + 1] = 7;  // index 7 lives in tree 1
       return n;
     },
     -207},
    {"entry past the used bytes", "small-host",
     [](RawFile& f) {
       return f.edit_header(f.word(offsetof(FileHeader, root0)), [](NodeHeader& h) { h.free += 3; });
     },
     -210},
    // A leaf written in part: the old content behind its new last entry.
    {"a byte behind the last entry not zero", "deep3-host",
     [](RawFile& f) {
       const uint32_t n = leftmost(f, 0);
       f.node(n)[kNodeSize - 1] = 0x5A;
       return n;
     },
     -210},
    // The header kept while the disk dropped the growth it names.
    {"the file ends before the nodes its header names", "deep3-reversed",
     [](RawFile& f) {
       const uint32_t size = f.word(offsetof(FileHeader, nodesize));
       f.bytes().resize(kFirstNodeOffset + kNodeSize * size);
       f.set_word(offsetof(FileHeader, nodesize), size + 3);
       return size;
     },
     -211},
    {"separator above its child's entries", "deep3-reversed",
     [](RawFile& f) {
       // The first separator of the leftmost branch above the leaves gets
       // a key below every key of its child0, whose entries then lie above
       // it: the finding is at the child.
       const uint32_t n = leftmost(f, 1);
       f.node(n)[f.entries(n).front() + 7] = '0';
       return leftmost(f, 0);
     },
     -208},
};

TEST_F(CheckTest, EachDamageIsFoundAtItsNodeAndNeitherCheckHangs) {
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.what);
    const std::string p = path("damaged.idx"), rej = path("damaged.rej");
    std::remove(rej.c_str());
    RawFile f(seed(d.seed).bytes);
    const uint32_t at = d.edit(f);
    write_file(p, f.bytes());
    int32_t node = 0, code = 0;
    EXPECT_EQ(bcheck_file(p, &node, &code), -1);
    EXPECT_EQ(code, d.code);
    EXPECT_EQ(node, static_cast<int32_t>(at));
    const std::vector<TvxKeyDesc> kd = descs_of(p);
    const int rc = z_ccheck(p.c_str(), rej.c_str(), kd.data(), nullptr);
    EXPECT_TRUE(rc == 0 || rc == -13) << rc;
  }
}

TEST_F(CheckTest, BcheckOnASharedReadOnlyOpenChangesNothing) {
  for (const char* name : {"trees-host", "freed-reversed"}) {
    const std::string p = path(std::string(name) + ".idx");
    write_file(p, seed(name).bytes);
    Block other;  // a second opener keeps the file shared throughout
    const std::vector<TvxKeyDesc> kd = descs_of(p);
    ASSERT_EQ(bopen(other, p.c_str(), 'S', TVX_ACCESS_READ, kd.data()), 0);
    const std::vector<uint8_t> before = read_file(p);
    EXPECT_EQ(bcheck_file(p, nullptr, nullptr, 'S', TVX_ACCESS_READ), 0);
    EXPECT_EQ(bcheck(other), 0);
    EXPECT_EQ(read_file(p), before);
  }
}

int g_calls = 0;
int TVX_CALL stop_at_third(ControlBlock* cb, int count) {
  EXPECT_EQ(count, g_calls);
  if (++g_calls == 3) cb->stopcode = 77;
  return 0;
}

TEST_F(CheckTest, ACallbackStopsEitherCheckWithItsStopcode) {
  const std::string p = path("deep.idx");
  write_file(p, seed("deep4-host").bytes);
  Block cb;
  ASSERT_EQ(bopen(cb, p.c_str(), 'E', TVX_ACCESS_READWRITE, nullptr), 0);
  cb->stopcode = 5;
  g_calls = 0;
  EXPECT_EQ(z_bcheck(cb, stop_at_third), 77);
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(+cb->chkcode, 0);
  cb.close();
  g_calls = 0;
  EXPECT_EQ(z_ccheck(p.c_str(), nullptr, nullptr, stop_at_third), 77);
  EXPECT_EQ(but_counter(read_file(p)), but_counter(seed("deep4-host").bytes));
}

TEST_F(CheckTest, ArgumentsAndFilesTheRepairRefuses) {
  const std::string p = path("types.idx"), rej = path("types.rej");
  write_file(p, seed("types-host").bytes);
  EXPECT_EQ(ccheck(nullptr, rej.c_str()), -2);
  EXPECT_EQ(ccheck(p.c_str(), nullptr), -2);
  EXPECT_EQ(z_ccheck(nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(bcheck(nullptr), -3);
  // A compound index and no definition list: the rejects file cannot be
  // described, and nothing is made or changed.
  EXPECT_EQ(z_ccheck(p.c_str(), rej.c_str(), nullptr, nullptr), -37);
  EXPECT_FALSE(file_exists(rej));
  EXPECT_EQ(but_counter(read_file(p)), but_counter(seed("types-host").bytes));
  // A rejects file that exists already is not overwritten.
  write_file(rej, {1, 2, 3});
  const std::vector<TvxKeyDesc> kd = descs_of(p);
  EXPECT_EQ(z_ccheck(p.c_str(), rej.c_str(), kd.data(), nullptr), -29);
  EXPECT_EQ(read_file(rej), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(z_ccheck(path("none.idx").c_str(), nullptr, nullptr, nullptr), -1);
}

TEST_F(CheckTest, ARepairReportsASetMarkerAndLeavesIt) {
  const std::string p = path("marked.idx");
  RawFile f(seed("small-reversed").bytes);
  store16(&f.bytes()[kMarkerOffset], kMarkerSet, f.flag());
  write_file(p, f.bytes());
  EXPECT_EQ(z_ccheck(p.c_str(), nullptr, nullptr, nullptr), -40);
  EXPECT_EQ(but_counter(read_file(p)), but_counter(f.bytes()));
}

}  // namespace
}  // namespace tvx::test
