// record_rollback_test.cc - records added, rewritten (a keyed field
// changed) and deleted inside a transaction, then rolled back: every
// index of the data file holds exactly what it held before transbeg (the
// records in index 49, their keys, the freed ids of index 48), in both
// byte orders and modes 1 and 3.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "btree/tree_verifier.h"
#include "datafile/record_fixture.h"
#include "indexfile/file_fixture.h"

namespace tvx::test {
namespace {

using Stored = std::map<std::tuple<int, std::string, uint32_t>, std::string>;

// Every entry of every index of the closed file at `path`, as stored.
Stored stored_entries(const std::string& path) {
  VerifyOptions opt;
  for (const TvxKeyDesc* k = RecordFile::keys(); k->ndx; k++) opt.segtabs[k->ndx] = k->segtab;
  const VerifyResult v = verify_index_file(path, opt);
  for (const std::string& f : v.findings) ADD_FAILURE() << f;
  Stored out;
  for (const StoredRecord& r : v.records) out[{r.ndx, r.key, r.rcval}] = r.data;
  return out;
}

struct Case {
  int order;
  int mode;
};

class RecordRollback : public RecordFile, public ::testing::WithParamInterface<Case> {};

TEST_P(RecordRollback, RecordsAndTheirKeysAsBefore) {
  const Case c = GetParam();
  create('E', c.order);
  cb_.reuseids = 1;
  for (int i = 1; i <= 12; i++)
    ASSERT_EQ(add("name" + std::to_string(i % 4), "city" + std::to_string(i % 3), 100 + i, std::string(200, 'n')), 0);
  ASSERT_EQ(find_number(105), 0);
  ASSERT_EQ(ddelete(&cb_, fields_), 0);  // a freed id in index 48 before the transaction
  ASSERT_EQ(dmclose(&cb_), 0);
  const Stored before = stored_entries(path_);
  ASSERT_TRUE(before.count({48, std::string(1, '\0'), 5u}));

  const std::string mirror_path = dir_.file("mirror.wdb");
  ControlBlock mirror;
  std::memset(&mirror, 0, sizeof mirror);
  if (c.mode == 1) {
    write_file(mirror_path, read_file(path_));
    ASSERT_EQ(_bopen(&mirror, mirror_path.c_str(), 'E', TVX_ACCESS_READWRITE), 0);
  }
  ASSERT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, kRecBuf, 'E', TVX_ACCESS_READWRITE, keys()), 0);
  ASSERT_EQ(csetfile(&cb_, TVX_POLICY_MARKER), 0);
  cb_.reuseids = 1;
  ASSERT_EQ(transbeg(&cb_, c.mode, c.mode == 1 ? &mirror : nullptr), 0);
  ASSERT_EQ(add("added", "newcity", 500, std::string(3000, 'a')), 0);  // takes the freed id 5
  for (int i = 0; i < 8; i++) ASSERT_EQ(add("more" + std::to_string(i), "c", 600 + i), 0);
  ASSERT_EQ(find_number(103), 0);
  set("renamed", "othercity", 903, std::string(5000, 'u'));  // every keyed field and the length change
  ASSERT_EQ(dupdate(&cb_, fields_), 0);
  ASSERT_EQ(find_number(107), 0);
  ASSERT_EQ(ddelete(&cb_, fields_), 0);
  ASSERT_EQ(find_number(110), 0);
  ASSERT_EQ(ddelete(&cb_, fields_), 0);
  EXPECT_EQ(transtst(&cb_), TVX_E_LOGENTRIES);
  ASSERT_EQ(transroll(&cb_, nullptr, 0, nullptr), 0);
  EXPECT_EQ(find_number(103), 0);
  ASSERT_EQ(dmclose(&cb_), 0);
  if (c.mode == 1) {
    ASSERT_EQ(mclose(&mirror), 0);
  }

  const Stored after = stored_entries(path_);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [id, data] : before) {
    auto it = after.find(id);
    if (it == after.end()) {
      ADD_FAILURE() << "index " << std::get<0>(id) << " rcval " << std::get<2>(id) << " missing";
      continue;
    }
    EXPECT_EQ(it->second, data) << "index " << std::get<0>(id) << " rcval " << std::get<2>(id);
  }
  for (const auto& [id, data] : after)
    EXPECT_TRUE(before.count(id)) << "index " << std::get<0>(id) << " rcval " << std::get<2>(id) << " left behind";
}

INSTANTIATE_TEST_SUITE_P(OrdersAndModes, RecordRollback,
                         ::testing::Values(Case{TVX_ORDER_HOST, 3}, Case{TVX_ORDER_REVERSED, 3},
                                           Case{TVX_ORDER_HOST, 1}, Case{TVX_ORDER_REVERSED, 1}),
                         [](const auto& info) {
                           return std::string(info.param.order == TVX_ORDER_HOST ? "Host" : "Reversed") + "Mode" +
                                  std::to_string(info.param.mode);
                         });

}  // namespace
}  // namespace tvx::test
