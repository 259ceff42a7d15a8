// record_model_test.cc - records against an in-memory table: random adds,
// updates that change keyed fields, deletes, and lookups by every key and
// by id, with the file reopened between phases, in both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "datafile/record_fixture.h"

namespace tvx::test {
namespace {

// Holds the fields that vary in this test; the other fields of a contact stay zero, as SetUp left
// them.
struct Row {
  std::string name, city, notes;
  int32_t number;
  int16_t level;
};

// Folds ASCII case as index 1 does. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Each change goes to the file and to `rows_`, `free_` and `next_`, which predict the ids and
// results that the next calls must give.
class RecordModel : public RecordFile, public ::testing::WithParamInterface<int> {
 public:
  // The small pools force collisions: names differing only in case, cities sharing a prefix, an
  // empty city, and just 400 numbers (-200 to 199) for the unique index.
  Row random_row() {
    static const char* names[] = {"Ann", "ann", "Bob", "Carla", "dave", "DAVE", "Eve", "Zoe"};
    static const char* cities[] = {"Oslo", "Osaka", "Paris", "Parisville", "Rome", ""};
    Row r;
    r.name = names[rng_() % 8];
    r.city = cities[rng_() % 6];
    r.number = static_cast<int32_t>(rng_() % 400) - 200;
    r.level = static_cast<int16_t>(static_cast<int>(rng_() % 9) - 4);
    r.notes = std::string(rng_() % 3 == 0 ? rng_() % 900 : 0, static_cast<char>('a' + rng_() % 26));
    return r;
  }
  void put(const Row& r) {
    set(r.name, r.city, r.number, r.notes);
    c_.level = r.level;
  }
  // `except` is the record being updated, which may keep its own number. Ids start at 1, so 0
  // excludes no record.
  bool number_taken(int32_t n, uint32_t except) {
    for (const auto& [id, row] : rows_)
      if (row.number == n && id != except) return true;
    return false;
  }
  // The set is sorted, so its first element is the lowest reusable id.
  uint32_t expected_id() { return free_.empty() ? next_ : *free_.begin(); }

  void add_one() {
    const Row r = random_row();
    put(r);
    const int rc = dadd(&cb_, fields_);
    const uint32_t id = expected_id();
    if (number_taken(r.number, 0)) {
      // The id the add took goes back to the reusable ones.
      ASSERT_EQ(rc, TVX_E_FAIL);
      // A fresh id is new to `free_` and uses up `next_`; a reused one is still there. With
      // `free_` empty and `next_` 7, a failed add leaves {7} and 8, and a second failure changes
      // nothing.
      if (free_.insert(id).second) next_++;
      return;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(static_cast<uint32_t>(cb_.curid), id);
    // Erasing nothing means the id was fresh.
    if (!free_.erase(id)) next_++;
    rows_[id] = r;
  }
  // Needs a non-empty table, since the modulo would otherwise divide by zero.
  uint32_t pick() {
    auto it = rows_.begin();
    std::advance(it, static_cast<long>(rng_() % rows_.size()));
    return it->first;
  }
  void update_one() {
    const uint32_t id = pick();
    ASSERT_EQ(find_number(rows_[id].number), 0);
    ASSERT_EQ(static_cast<uint32_t>(cb_.curid), id);
    Row r = random_row();
    // About a third of the updates keep their number, so that success stays common and the unique
    // key is sometimes unchanged.
    if (rng_() % 3 == 0) r.number = rows_[id].number;
    put(r);
    const int rc = dupdate(&cb_, fields_);
    if (number_taken(r.number, id)) {
      ASSERT_EQ(rc, TVX_E_FAIL);
      // The table keeps the old row, so verify() also checks that a refused update changed
      // nothing.
      return;
    }
    ASSERT_EQ(rc, 0);
    rows_[id] = r;
  }
  void delete_one() {
    const uint32_t id = pick();
    // Made current without a lookup, unlike in update_one().
    cb_.curid = static_cast<int32_t>(id);
    ASSERT_EQ(ddelete(&cb_, fields_), 0);
    rows_.erase(id);
    free_.insert(id);
  }

  // Every index walked by dseq, against the table sorted as the index sorts.
  template <typename Key>
  void expect_order(int ndx, Key key) {
    // Pairing the key with the id breaks ties by id, the order in which duplicates stand in an
    // index.
    std::vector<std::pair<decltype(key(Row{})), uint32_t>> want;
    for (const auto& [id, row] : rows_) want.push_back({key(row), id});
    std::sort(want.begin(), want.end());
    std::vector<uint32_t> want_ids, got;
    for (const auto& w : want) want_ids.push_back(w.second);
    for (int rc = dseq(&cb_, ndx, 3); rc == 0; rc = dseq(&cb_, ndx, 1)) got.push_back(static_cast<uint32_t>(cb_.curid));
    EXPECT_EQ(got, want_ids) << "index " << ndx;
  }
  void verify() {
    ASSERT_EQ(dgetcnt(&cb_), 0);
    EXPECT_EQ(+cb_.rcval, rows_.size());
    for (const auto& [id, row] : rows_) {
      // Set anew for each row, because the lookups below move the current record.
      cb_.curid = static_cast<int32_t>(id);
      ASSERT_EQ(read(&r_), 0) << id;
      EXPECT_EQ(r_.name, row.name);
      EXPECT_EQ(r_.city, row.city);
      EXPECT_EQ(r_.notes, row.notes);
      EXPECT_EQ(r_.number, row.number);
      EXPECT_EQ(r_.level, row.level);
      // By name: the first record of the name (lowest id among equal names).
      ASSERT_EQ(find_name(row.name), 0);
      uint32_t first = id;
      for (const auto& [other, o] : rows_)
        if (lower(o.name) == lower(row.name)) first = std::min(first, other);
      EXPECT_EQ(static_cast<uint32_t>(cb_.curid), first);
      ASSERT_EQ(find_number(row.number), 0);
      EXPECT_EQ(static_cast<uint32_t>(cb_.curid), id);
    }
    expect_order(1, [](const Row& r) { return lower(r.name); });
    expect_order(2, [](const Row& r) { return r.city; });
    expect_order(3, [](const Row& r) { return r.number; });
    // "Parisville" is cut to "Parisv", which still sorts after "Paris" whatever the numbers are.
    expect_order(4, [](const Row& r) { return std::make_tuple(r.city.substr(0, 6), r.number); });
    expect_order(5, [](const Row& r) { return r.level; });
    std::vector<uint32_t> ids;
    for (int rc = dseq(&cb_, 49, 3); rc == 0; rc = dseq(&cb_, 49, 1)) ids.push_back(static_cast<uint32_t>(cb_.curid));
    std::vector<uint32_t> want;
    for (const auto& kv : rows_) want.push_back(kv.first);
    EXPECT_EQ(ids, want);
    EXPECT_EQ(+cb_.freeids, free_.size());
  }

  // The fixed seed makes a failure repeatable.
  std::mt19937 rng_{12345};
  std::map<uint32_t, Row> rows_;
  std::set<uint32_t> free_;
  uint32_t next_ = 1;
};

TEST_P(RecordModel, RandomChangesMatchTheTable) {
  create('E', GetParam());
  for (int phase = 0; phase < 4; phase++) {
    for (int i = 0; i < 150; i++) {
      const unsigned op = rng_() % 10;
      if (rows_.empty() || op < 5)
        add_one();
      else if (op < 8)
        update_one();
      else
        delete_one();
      // A failed ASSERT in a helper leaves only that helper, so the loop has to stop itself before
      // table and file drift apart.
      if (HasFatalFailure()) return;
    }
    verify();
    reopen();
  }
  // Checks the state read back after the last reopen.
  verify();
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordModel, ::testing::Values(TVX_ORDER_HOST, TVX_ORDER_REVERSED));

}  // namespace
}  // namespace tvx::test
