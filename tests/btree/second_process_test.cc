// B-tree content seen across processes (tvx_child jobs in btree_child.cc).
//
// ReadBack: a second process opens the file shared and read-only and reads
// every index; what it reads must be the model's content, both when the
// writer has closed the file and when the writer still holds it open shared
// after changing it in shared mode.
//
// ChildWrites: while this process holds the file open shared with positions
// on several indexes, a second process changes the file around them.  This
// process's next calls must notice the change, re-find their positions by
// contents and step from there: cnext to the record the child put right
// after the position, cgetcur on a deleted record -16, cprev past a record
// the child removed; then every index must read as the model says, and this
// process's own later writes must land in a valid tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "btree/btree_model.h"
#include "btree/tree_verifier.h"
#include "support/process.h"
#include "tarvex.h"

namespace {

using namespace tvx::test::model;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Record number i of index ndx: a key that sorts by i, record value 10 * i
// (so that 10 * i + 1 is free), data of up to 2500 bytes.
std::string key_of(int ndx, int i) {
  char s[32];
  std::snprintf(s, sizeof s, "%06d", i);
  switch (type_of(ndx)) {
    case TVX_KEY_STRING:
      return str_key(std::string("key-") + s + std::string(static_cast<size_t>(i % 7) * 20, 'x'));
    case TVX_KEY_ISTRING:
      return str_key(std::string(i % 2 ? "Mixed" : "mIXED") + s);
    case TVX_KEY_LONG:
      return int_key(i * 1000 - 300000);
    case TVX_KEY_DOUBLE:
      return double_key(i * 0.5 - 100.0);
    default:
      return counted_key(std::string("c\0", 2) + s);
  }
}

class SharedFile {
 public:
  SharedFile() { std::memset(&cb_, 0, sizeof cb_); }
  ~SharedFile() {
    if (cb_.openstate == 'O') mclose(&cb_);
  }
  ControlBlock* cb() { return &cb_; }

  // cdupadd of record (ndx, i) with data of `len` bytes from `seed`.
  ::testing::AssertionResult add(Model& m, int ndx, const std::string& key, uint32_t rcval, size_t len,
                                 uint32_t seed) {
    const std::string data = make_data(seed, len);
    KeyBuf k(key);
    cb_.keyorder = 1;  // cdupadd takes the key in the order keyorder names
    const int rc = cdupadd(&cb_, ndx, k.p(), rcval, data.data(), static_cast<int>(data.size()));
    if (rc != 0) return ::testing::AssertionFailure() << "cdupadd ndx " << ndx << " rcval " << rcval << ": " << rc;
    m.at(ndx).emplace(Id{key, rcval}, Value{key, false, data});
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult del(Model& m, int ndx, const std::string& key, uint32_t rcval) {
    KeyBuf k(key);
    const int rc = cdelete(&cb_, ndx, k.p(), rcval);
    if (rc != 0) return ::testing::AssertionFailure() << "cdelete ndx " << ndx << " rcval " << rcval << ": " << rc;
    m.at(ndx).erase(Id{key, rcval});
    return ::testing::AssertionSuccess();
  }

 private:
  ControlBlock cb_;
};

uint32_t data_seed(int ndx, int i) { return static_cast<uint32_t>(ndx * 100000 + i); }
size_t data_len(int ndx, int i) { return static_cast<size_t>((i * 7919 + ndx * 31) % 2500); }

// Creates the file with `per_index` records in every model index and closes it.
void fill(const std::string& path, int order, int per_index, Model* m) {
  SharedFile f;
  ASSERT_EQ(bcreate(f.cb(), path.c_str(), 'E', order, key_descs()), 0);
  for (int i = 0; i < per_index; ++i) {
    for (const IndexDef& d : kIndexes) {
      ASSERT_TRUE(f.add(*m, d.ndx, key_of(d.ndx, 2 * i), 20u * i, data_len(d.ndx, i), data_seed(d.ndx, i)));
    }
  }
  ASSERT_EQ(mclose(f.cb()), 0);
}

void expect_valid_on_disk(const std::string& path, const Model& m) {
  const tvx::test::VerifyResult v = tvx::test::verify_index_file(path, tvx::test::VerifyOptions{});
  EXPECT_TRUE(v.ok()) << v.summary();
  std::string disk;
  for (const tvx::test::StoredRecord& r : v.records) disk += dump_line(r.ndx, r.rcval, r.key, r.data);
  EXPECT_EQ(disk, dump_model(m, false));
}

std::string order_name(int order) { return order == TVX_ORDER_HOST ? "Host" : "Reversed"; }

class ReadBack : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ReadBack, SecondProcessReadsTheModelsContent) {
  const int order = std::get<0>(GetParam());
  const bool held = std::get<1>(GetParam());
  tvx::test::TempDir dir;
  const std::string path = dir.file("shared.idx");
  Model m;
  ASSERT_NO_FATAL_FAILURE(fill(path, order, 120, &m));
  SharedFile f;
  if (held) {
    // Changed in shared mode and still open while the child reads.
    ASSERT_EQ(bopen(f.cb(), path.c_str(), TVX_MODE_SHARED, TVX_ACCESS_READWRITE, key_descs()), 0);
    for (int i = 0; i < 40; ++i) {
      const int ndx = kIndexes[i % kIndexCount].ndx;
      ASSERT_TRUE(f.add(m, ndx, key_of(ndx, 2 * i + 1), 7u, data_len(ndx, i + 500), data_seed(ndx, i + 500)));
    }
    for (int i = 0; i < 30; ++i) {
      const int ndx = kIndexes[(i + 2) % kIndexCount].ndx;
      ASSERT_TRUE(f.del(m, ndx, key_of(ndx, 2 * (3 * i)), 20u * (3 * i)));
    }
  }
  const std::string out = dir.file("dump.txt");
  ASSERT_EQ(tvx::test::run_child({"btree_dump", path, out}), 0);
  EXPECT_EQ(read_file(out), dump_model(m, false));
  if (held) {
    ASSERT_EQ(mclose(f.cb()), 0);
  }
  expect_valid_on_disk(path, m);
}

INSTANTIATE_TEST_SUITE_P(Variants, ReadBack,
                         testing::Combine(testing::Values(TVX_ORDER_HOST, TVX_ORDER_REVERSED), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& i) {
                           return order_name(std::get<0>(i.param)) +
                                  (std::get<1>(i.param) ? "_WriterHoldsFileOpen" : "_WriterClosed");
                         });

class ChildWrites : public testing::TestWithParam<int> {};

// Positions this process takes before the child runs, and what the child
// does around them.
TEST_P(ChildWrites, PositionsAreRefoundAfterAnotherProcessChangedTheFile) {
  const int order = GetParam();
  tvx::test::TempDir dir;
  const std::string path = dir.file("shared.idx");
  Model m;
  ASSERT_NO_FATAL_FAILURE(fill(path, order, 150, &m));
  SharedFile f;
  ControlBlock* cb = f.cb();
  ASSERT_EQ(bopen(cb, path.c_str(), TVX_MODE_SHARED, TVX_ACCESS_READWRITE, key_descs()), 0);
  std::vector<char> buf(4096);
  const int size = static_cast<int>(buf.size());
  auto find = [&](int ndx, int i) {
    KeyBuf k(key_of(ndx, 2 * i));
    return cfind(cb, ndx, k.p(), 20u * i, buf.data(), size);
  };
  // Index 1 on record 40, index 3 on record 60, index 4 on record 70,
  // index 5 on record 80.
  ASSERT_EQ(find(1, 40), 0);
  ASSERT_EQ(find(3, 60), 0);
  ASSERT_EQ(find(4, 70), 0);
  ASSERT_EQ(find(5, 80), 0);

  // The child: a record right after index 1's position (same key, next
  // record value); index 3's record deleted; the record before index 4's
  // position deleted; the record after index 5's position deleted; and 150
  // long records in index 2, which split leaves all over tree 0.
  std::ostringstream script;
  Model after = m;
  auto add = [&](int ndx, const std::string& key, uint32_t rcval, size_t len, uint32_t seed) {
    script << "add " << ndx << " " << hex(key) << " " << rcval << " " << len << " " << seed << " 0\n";
    after.at(ndx).emplace(Id{key, rcval}, Value{key, false, make_data(seed, len)});
  };
  auto del = [&](int ndx, int i) {
    script << "del " << ndx << " " << hex(key_of(ndx, 2 * i)) << " " << 20u * i << " 0\n";
    after.at(ndx).erase(Id{key_of(ndx, 2 * i), 20u * i});
  };
  add(1, key_of(1, 80), 801, 1000, 4242);
  del(3, 60);
  del(4, 69);
  del(5, 81);
  for (int i = 0; i < 150; ++i) add(2, key_of(2, 2 * i + 1), 3, 2000 + i, 7000 + i);
  {
    std::ofstream s(dir.file("script.txt"), std::ios::trunc);
    s << script.str();
  }
  const int child = tvx::test::run_child({"btree_edit", path, dir.file("script.txt"), dir.file("results.txt")});
  ASSERT_EQ(child, 0) << "child results:\n" << read_file(dir.file("results.txt"));
  m = after;

  // Index 1: the next record is the child's.
  int rc = cnext(cb, 1, buf.data(), size);
  ASSERT_EQ(rc, 0);
  Current c = current(cb, 1, buf);
  EXPECT_EQ(c.key, key_of(1, 80));
  EXPECT_EQ(c.rcval, 801u);
  EXPECT_EQ(c.data, make_data(4242, 1000));
  // Index 3: the current record is gone.
  EXPECT_EQ(cgetcur(cb, 3, buf.data(), size), TVX_E_NOCURRENT);
  // Index 4: stepping back passes over the deleted record 69.
  rc = cprev(cb, 4, buf.data(), size);
  ASSERT_EQ(rc, 0);
  c = current(cb, 4, buf);
  EXPECT_EQ(c.key, key_of(4, 2 * 68));
  EXPECT_EQ(c.rcval, 20u * 68);
  EXPECT_EQ(c.data, make_data(data_seed(4, 68), data_len(4, 68)));
  // Index 5: stepping on passes over the deleted record 81.
  rc = cnext(cb, 5, buf.data(), size);
  ASSERT_EQ(rc, 0);
  c = current(cb, 5, buf);
  EXPECT_EQ(c.key, key_of(5, 2 * 82));
  EXPECT_EQ(c.rcval, 20u * 82);

  // Everything reads as the model says, and this process's own writes
  // after the change land in a valid tree.
  for (const IndexDef& d : kIndexes) {
    std::string mine, want;
    ASSERT_GE(dump_index(cb, d.ndx, false, &mine), 0);
    for (const auto& [id, v] : m.at(d.ndx)) want += dump_line(d.ndx, id.rcval, v.key, v.data);
    EXPECT_EQ(mine, want) << "index " << d.ndx;
  }
  for (int i = 0; i < 60; ++i) {
    const int ndx = kIndexes[i % kIndexCount].ndx;
    ASSERT_TRUE(f.add(m, ndx, key_of(ndx, 2 * i + 1), 9u, data_len(ndx, i + 900), data_seed(ndx, i + 900)));
  }
  ASSERT_EQ(mclose(cb), 0);
  expect_valid_on_disk(path, m);
  const std::string out = dir.file("dump.txt");
  ASSERT_EQ(tvx::test::run_child({"btree_dump", path, out}), 0);
  EXPECT_EQ(read_file(out), dump_model(m, false));
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, ChildWrites, testing::Values(TVX_ORDER_HOST, TVX_ORDER_REVERSED),
                         [](const testing::TestParamInfo<int>& i) { return order_name(i.param); });

}  // namespace
