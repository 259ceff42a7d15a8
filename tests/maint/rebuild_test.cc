// rebuild_test.cc - cbuild: a new file from the leaves of an old one,
// whatever became of its branch nodes, links, free list and header.
#include <gtest/gtest.h>

#include <cstring>

#include "format/byteorder.h"
#include "format/file_header.h"
#include "format/log_node.h"
#include "maint/maint_fixture.h"
#include "maint/rows.h"

namespace tvx::test {
namespace {

using Rebuild = MaintTest;

TEST_F(Rebuild, DestroyedBranchesLeaveTheLeavesToRebuildFrom) {
  for (const int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
    SCOPED_TRACE(order);
    make_file("old.idx", 1500, order);
    const auto before = records_on_disk(path("old.idx"));
    ASSERT_GT(before.size(), 1000u);
    std::vector<uint8_t> file = read_file(path("old.idx"));
    int branches = 0;
    for (uint32_t n = 0; n < nodes_in(file); n++) {
      if (node_header(file, n).level <= 0) continue;
      std::memset(node_at(file, n), 0xA5, kNodeSize);
      branches++;
    }
    ASSERT_GT(branches, 1);
    write_file(path("old.idx"), file);
    ciunlink(path("new.idx").c_str());
    ASSERT_EQ(cbuild(path("old.idx").c_str(), path("new.idx").c_str(), nullptr), 0);
    EXPECT_EQ(records_on_disk(path("new.idx")), before);
    const std::vector<uint8_t> rebuilt = read_file(path("new.idx"));
    EXPECT_EQ(rebuilt[8], file[8]) << "the new file keeps the old byte order";
    // Open through the library, it finds what it holds.
    Block cb;
    ASSERT_EQ(bopen(cb, path("new.idx").c_str(), 'E', TVX_ACCESS_READ, maint_keys()), 0);
    int32_t key = (4 * 7919) % 100003;
    char buf[16];
    EXPECT_EQ(cfind(cb, 2, &key, 4, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, +cb->datalen), "4");
  }
}

// Only leaf entries of the caller's indexes and of 48/49 come across: free
// nodes, log nodes and empty leaves add nothing, and neither the old
// bookkeeping keys (46) nor lock entries (50) are copied.
TEST_F(Rebuild, NothingButLeafEntriesComesAcross) {
  {
    Block cb;
    ASSERT_EQ(bcreate(cb, path("old.idx").c_str(), 'E', TVX_ORDER_HOST, maint_keys()), 0);
    cb->rebal = 1;
    fill(cb, 900);
    // Deletes with rebalancing leave a free-node list.
    for (int i = 0; i < 900; i += 3) {
      char key[64];
      std::snprintf(key, sizeof key, "key-%06d-%s", (i * 7919) % 100003, std::string(40, 'x').c_str());
      ASSERT_EQ(cdelete(cb, 1, key, static_cast<uint32_t>(i)), 0);
    }
    ASSERT_EQ(cdupadd(cb, 46, const_cast<char*>("TRANSNDE"), 3, "abcd", 4), 0);
    ASSERT_EQ(cdupadd(cb, 50, const_cast<char*>("\x04sema"), 1, nullptr, 0), 0);  // a lock entry
    // A kept log: log nodes with entries.
    ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
    ASSERT_EQ(transbeg(cb, 3, nullptr), 0);
    int32_t l = -5;
    ASSERT_EQ(cdupadd(cb, 2, &l, 1, "x", 1), 0);
    ASSERT_EQ(transend(cb, 3), 0);
    ASSERT_EQ(mclose(cb), 0);
  }
  const VerifyResult v = verify_index_file(path("old.idx"));
  ASSERT_TRUE(v.ok()) << v.summary();
  ASSERT_GT(v.free_nodes, 0u);
  const auto own = sorted_records(v.records, true);
  ASSERT_TRUE(std::any_of(own.begin(), own.end(), [](const RecordKey& r) { return std::get<0>(r) == 46; }));
  ASSERT_TRUE(std::any_of(own.begin(), own.end(), [](const RecordKey& r) { return std::get<0>(r) == 50; }));
  ASSERT_EQ(cbuild(path("old.idx").c_str(), path("new.idx").c_str(), nullptr), 0);
  EXPECT_EQ(records_on_disk(path("new.idx"), true), sorted_records(v.records));
}

TEST_F(Rebuild, IndexesKeepTheirTreesButTreeOne) {
  {
    Block cb;
    ASSERT_EQ(bcreate(cb, path("old.idx").c_str(), 'E', TVX_ORDER_HOST, maint_keys()), 0);
    ASSERT_EQ(addroot(cb, 2, 1), 0);
    ASSERT_EQ(addroot(cb, 3, 5), 0);
    fill(cb, 600);
    ASSERT_EQ(mclose(cb), 0);
  }
  const auto before = records_on_disk(path("old.idx"));
  ASSERT_EQ(cbuild(path("old.idx").c_str(), path("new.idx").c_str(), nullptr), 0);
  EXPECT_EQ(records_on_disk(path("new.idx")), before);
  const std::vector<uint8_t> file = read_file(path("new.idx"));
  EXPECT_EQ(file[offsetof(FileHeader, treeof) + 1], 0) << "tree 1 is not given again";
  EXPECT_EQ(file[offsetof(FileHeader, treeof) + 2], 5);
  EXPECT_EQ(file[offsetof(FileHeader, heights) + 4], 2) << "tree 5 holds index 3's entries";
}

// A torn split leaves the same entries in two leaves: stored once.
TEST_F(Rebuild, ALeafMetTwiceIsStoredOnce) {
  make_file("old.idx", 700);
  const auto before = records_on_disk(path("old.idx"));
  std::vector<uint8_t> file = read_file(path("old.idx"));
  uint32_t leaf = 0;
  while (node_header(file, leaf).level != 0 || node_header(file, leaf).count < 5) leaf++;
  file.insert(file.end(), node_at(file, leaf), node_at(file, leaf) + kNodeSize);
  write_file(path("old.idx"), file);
  ASSERT_EQ(cbuild(path("old.idx").c_str(), path("new.idx").c_str(), nullptr), 0);
  EXPECT_EQ(records_on_disk(path("new.idx")), before);
}

TEST_F(Rebuild, ReversedDataFileReadsBackByRecordId) {
  make_rows(path("old.wdb"), TVX_ORDER_REVERSED, 60, {7, 30});
  ASSERT_EQ(cbuild(path("old.wdb").c_str(), path("new.wdb").c_str(), nullptr), 0);
  EXPECT_EQ(read_file(path("new.wdb"))[8], 0) << "reversed order kept";
  expect_rows(path("new.wdb"), 60, {7, 30});
  EXPECT_EQ(records_on_disk(path("new.wdb")), records_on_disk(path("old.wdb")));
}

// Where the byte-order flag and the magic words disagree the magic words
// say the order; a header that cannot be read still rebuilds, and the
// record counters are then taken from what was copied.
TEST_F(Rebuild, TheHeaderIsNotTrusted) {
  struct Case {
    const char* what;
    int order;
    void (*damage)(std::vector<uint8_t>*);
  };
  const Case cases[] = {
      {"flag byte says host", TVX_ORDER_REVERSED, [](std::vector<uint8_t>* f) { (*f)[8] = 1; (*f)[11] = 0; }},
      {"header zeroed", TVX_ORDER_HOST, [](std::vector<uint8_t>* f) { std::memset(f->data(), 0, kHeaderSize); }},
      {"header zeroed, reversed", TVX_ORDER_REVERSED,
       [](std::vector<uint8_t>* f) { std::memset(f->data() + 12, 0, kHeaderSize - 12); (*f)[8] = 1; }},
      // A growth the disk dropped while the header naming it was kept.
      {"the file ends before the nodes its header names", TVX_ORDER_REVERSED,
       [](std::vector<uint8_t>* f) {
         uint8_t* at = f->data() + offsetof(FileHeader, nodesize);
         store32(at, load32(at, (*f)[8]) + 7, (*f)[8]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_rows(path("old.wdb"), c.order, 40, {3, 9, 40});
    const auto before = records_on_disk(path("old.wdb"));
    std::vector<uint8_t> file = read_file(path("old.wdb"));
    c.damage(&file);
    write_file(path("old.wdb"), file);
    ciunlink(path("new.wdb").c_str());
    ASSERT_EQ(cbuild(path("old.wdb").c_str(), path("new.wdb").c_str(), kRowKeys), 0);
    EXPECT_EQ(read_file(path("new.wdb"))[8], c.order == TVX_ORDER_HOST ? 1 : 0);
    EXPECT_EQ(records_on_disk(path("new.wdb")), before);
    expect_rows(path("new.wdb"), 39, {3, 9});
    Block cb;
    ASSERT_EQ(bopen(cb, path("new.wdb").c_str(), 'E', TVX_ACCESS_READ, kRowKeys), 0);
    EXPECT_GE(+cb->nextrec, 41u);
    EXPECT_EQ(+cb->freeids, 3u);
  }
}

TEST_F(Rebuild, Refusals) {
  make_file("old.idx", 50);
  make_file("exists.idx", 1);
  static const TvxSegment seg[] = {{TVX_KEY_LONG, 0, 0, 0, {}}, {TVX_KEY_END_SEGMENTS, 0, 0, 0, {}}};
  static const TvxKeyDesc compound[] = {{4, TVX_KEY_COMPOUND, seg}, {0, 0, nullptr}};
  {
    Block cb;
    ASSERT_EQ(bcreate(cb, path("compound.idx").c_str(), 'E', TVX_ORDER_HOST, compound), 0);
  }
  struct Case {
    const char* old;
    const char* made;
    const void* defs;
    int rc;
  };
  const Case cases[] = {
      {"missing.idx", "new1.idx", nullptr, TVX_E_CONV_OPEN},
      {"old.idx", "exists.idx", nullptr, TVX_E_CONV_CREATE},
      {"compound.idx", "new2.idx", nullptr, TVX_E_SEGTABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    const bool existed = file_exists(path(c.made));
    EXPECT_EQ(cbuild(path(c.old).c_str(), path(c.made).c_str(), c.defs), c.rc);
    EXPECT_EQ(file_exists(path(c.made)), existed);
  }
  EXPECT_EQ(cbuild(path("compound.idx").c_str(), path("new3.idx").c_str(), compound), 0);
  EXPECT_EQ(cbuild(nullptr, path("new4.idx").c_str(), nullptr), TVX_E_CONV_OPEN);
}

// A leaf whose count or entries cannot be: -30, and every other leaf is
// copied.
TEST_F(Rebuild, ADamagedLeafFailsAlone) {
  struct Case {
    const char* what;
    void (*damage)(uint8_t* node, uint32_t order);
  };
  const Case cases[] = {
      {"count", [](uint8_t* n, uint32_t o) { store16(n + offsetof(NodeHeader, count), 291, o); }},
      {"index number", [](uint8_t* n, uint32_t) { n[kNodeHeaderSize + 1] = 51; }},
      {"length 0", [](uint8_t* n, uint32_t) { n[kNodeHeaderSize] = 0; }},
      {"runs past the node", [](uint8_t* n, uint32_t o) {
         // The last entry claims more bytes than the node has left.
         const int count = load16(n + offsetof(NodeHeader, count), o);
         int at = kNodeHeaderSize;
         for (int i = 0; i < count - 1; i++) at += n[at] + 1;
         std::memset(n + at + n[at] + 1, 0xFF, kNodeSize - (at + n[at] + 1));
         store16(n + offsetof(NodeHeader, count), static_cast<uint16_t>(count + 20), o);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_file("old.idx", 400);
    const VerifyResult v = verify_index_file(path("old.idx"));
    std::vector<uint8_t> file = read_file(path("old.idx"));
    uint32_t leaf = 0;
    while (node_header(file, leaf).level != 0 || node_header(file, leaf).count < 5) leaf++;
    // The records held wholly in other leaves must all come across.
    std::vector<uint8_t> cut = file;
    std::memset(node_at(cut, leaf) + kNodeHeaderSize, 0, kNodeSize - kNodeHeaderSize);
    store16(node_at(cut, leaf) + offsetof(NodeHeader, count), 0, header_order(file.data()));
    c.damage(node_at(file, leaf), header_order(file.data()));
    write_file(path("old.idx"), file);
    ciunlink(path("new.idx").c_str());
    EXPECT_EQ(cbuild(path("old.idx").c_str(), path("new.idx").c_str(), nullptr), TVX_E_NODE);
    const VerifyResult w = verify_index_file(path("new.idx"));
    EXPECT_TRUE(w.ok()) << w.summary();
    const auto got = sorted_records(w.records);
    EXPECT_GT(got.size(), v.records.size() - 12);
  }
}

// The keys of a 32-bit index compare by their wrapped difference, so a key
// damaged to 2^31 or more from the others of its index fits no place in
// their order, and no search may reach it where it is copied in.  A broken
// record with such a key (here its last fragment, cut off from the rest)
// is still taken out whole, and what stays is sound and found by its keys.
TEST_F(Rebuild, ABrokenRecordWithAKeyNoSearchReachesIsTakenOut) {
  struct Case {
    const char* what;
    uint8_t type;
    int order;
  };
  const Case cases[] = {
      {"sign of the difference", TVX_KEY_LONG, TVX_ORDER_HOST},
      {"raw difference", TVX_KEY_LONGDIFF, TVX_ORDER_HOST},
      {"reversed file", TVX_KEY_LONG, TVX_ORDER_REVERSED},
  };
  constexpr uint32_t kVictim = 90;  // a record of three fragments
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TvxKeyDesc kd[] = {{1, c.type, nullptr}, {0, 0, nullptr}};
    ciunlink(path("old.idx").c_str());
    std::vector<std::pair<int32_t, uint32_t>> kept;
    {
      Block cb;
      ASSERT_EQ(bcreate(cb, path("old.idx").c_str(), 'E', c.order, kd), 0);
      for (uint32_t i = 0; i < 300; i++) {
        int32_t key = -1000 + 7 * static_cast<int32_t>(i);
        const std::string data = i % 10 == 0 ? std::string(600, 'd') : std::to_string(i);
        ASSERT_EQ(cdupadd(cb, 1, &key, i, data.data(), static_cast<int>(data.size())), 0);
        if (i != kVictim) kept.emplace_back(key, i);
      }
      ASSERT_EQ(mclose(cb), 0);
    }
    // The top bit of the key of the victim's last fragment flips.
    std::vector<uint8_t> file = read_file(path("old.idx"));
    const uint32_t order = header_order(file.data());
    int damaged = 0;
    for (uint32_t n = 0; n < nodes_in(file); n++) {
      const NodeHeader h = node_header(file, n);
      uint8_t* e = node_at(file, n) + kNodeHeaderSize;
      for (int i = 0; h.level == 0 && i < h.count; e += entry_size(e), i++) {
        if (load32(e + offsetof(EntryHeader, rcval), order) != kVictim) continue;
        if (!last_fragment(e[offsetof(EntryHeader, dbyte)])) continue;
        store32(e + kEntryKeyOffset, load32(e + kEntryKeyOffset, order) ^ 0x80000000u, order);
        damaged++;
      }
    }
    ASSERT_EQ(damaged, 1);
    write_file(path("old.idx"), file);
    ciunlink(path("new.idx").c_str());
    ASSERT_EQ(cbuild(path("old.idx").c_str(), path("new.idx").c_str(), kd), 0);
    Block cb;
    ASSERT_EQ(bopen(cb, path("new.idx").c_str(), 'E', TVX_ACCESS_READ, kd), 0);
    EXPECT_EQ(z_bcheck(cb, nullptr), 0);
    char buf[700];
    for (auto [key, rcval] : kept) EXPECT_EQ(cfind(cb, 1, &key, rcval, buf, sizeof buf), 0) << key << " " << rcval;
    ASSERT_EQ(mclose(cb), 0);
    // Nothing but the broken record is gone.
    std::vector<std::pair<int32_t, uint32_t>> held;
    for (const RecordKey& r : records_on_disk(path("new.idx"))) {
      int32_t key;
      std::memcpy(&key, std::get<1>(r).data(), 4);
      if (std::get<0>(r) == 1) held.emplace_back(key, std::get<2>(r));
    }
    std::sort(held.begin(), held.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(held, kept);
  }
}

}  // namespace
}  // namespace tvx::test
