// data_rebuild_test.cc - dbuild: records copied with their keys rebuilt,
// damaged records and records whose keys cannot be added left out.
#include <gtest/gtest.h>

#include <cstring>

#include "format/byteorder.h"
#include "format/record_format.h"
#include "maint/maint_fixture.h"
#include "maint/rows.h"

namespace tvx::test {
namespace {

// Runs dbuild from a 30-row old file into an empty new one and checks which records arrive, the
// return code and the bookkeeping left behind. Records are reached as data under index 49 with an
// empty key and the record id. Tests damage the old file through stored and put before dbuild
// runs. Both files are open in mode E, so a test closes the new one before checking it by path.
class DataRebuild : public MaintTest {
 protected:
  void SetUp() override {
    make_rows(path("old.wdb"), TVX_ORDER_HOST, 30, {});
    ASSERT_EQ(dbopen(&old_, path("old.wdb").c_str(), oldbuf_, sizeof oldbuf_, 'E', TVX_ACCESS_READWRITE, kRowKeys), 0);
    ASSERT_EQ(dbcreate(&new_, path("new.wdb").c_str(), newbuf_, sizeof newbuf_, 'E', TVX_ORDER_HOST, kRowKeys), 0);
    new_.reuseids = 1;
    row_fields(&row_, fields_);
  }
  void TearDown() override {
    // The blocks start zeroed and a test may have closed new_ itself, so only a block still open
    // is closed here.
    if (block_open(&old_)) dmclose(&old_);
    if (block_open(&new_)) dmclose(&new_);
    MaintTest::TearDown();
  }
  std::vector<uint8_t> stored(uint32_t id) {
    uint8_t buf[4096];
    char empty[1] = {0};
    EXPECT_EQ(cfind(&old_, 49, empty, id, buf, sizeof buf), 0);
    return std::vector<uint8_t>(buf, buf + old_.datalen);
  }
  // Replaces record id by deleting its index 49 entry and adding the new bytes under the same id.
  // The checksum sits at bytes 2 and 3; recomputing it leaves the caller's edit as the only thing
  // wrong with the record.
  void put(uint32_t id, std::vector<uint8_t> rec, bool fix_checksum = true) {
    if (fix_checksum) store16(rec.data() + 2, record_checksum(rec.data(), rec.size()), kHostOrder);
    char empty[1] = {0};
    ASSERT_EQ(cdelete(&old_, 49, empty, id), 0);
    ASSERT_EQ(cdupadd(&old_, 49, empty, id, rec.data(), static_cast<int>(rec.size())), 0);
  }
  ControlBlock old_{}, new_{};
  uint8_t oldbuf_[4096], newbuf_[4096], buf_[4096];
  Row row_{};
  TvxField fields_[4];
};

TEST_F(DataRebuild, DamagedRecordsAreLeftOutAndTheOthersCounted) {
  // Record 12 with its first two fields swapped: field numbers 1, 0, 2.
  std::vector<uint8_t> r = stored(12);
  // Five leading bytes, a 2-byte field number, then the 8-character name and its NUL: 5 + 2 + 8 +
  // 1 = 16. The next field is 6 bytes, 16 to 21.
  const size_t name_end = 5 + 2 + std::strlen("name-012") + 1;
  std::vector<uint8_t> swapped(r.begin(), r.begin() + 5);
  swapped.insert(swapped.end(), r.begin() + name_end, r.begin() + name_end + 6);
  swapped.insert(swapped.end(), r.begin() + 5, r.begin() + name_end);
  swapped.insert(swapped.end(), r.begin() + name_end + 6, r.end());
  ASSERT_EQ(swapped.size(), r.size());
  put(12, swapped);
  // Record 20 with a wrong checksum, record 25 with a field the list does
  // not have.
  r = stored(20);
  // XOR with a nonzero value changes the byte whatever it held; put must then leave the checksum
  // alone.
  r[2] ^= 0x55;
  put(20, r, false);
  r = stored(25);
  store16(r.data() + 5, 9, kHostOrder);
  put(25, r);
  // Record 5's unique number is taken in the new file already: it is left
  // out, with no key of its own behind.
  int32_t taken = 50;
  // Key 50 in index 2 now belongs to record 999, so record 5's own key 50 collides.
  ASSERT_EQ(cdupadd(&new_, 2, &taken, 999, nullptr, 0), 0);
  ASSERT_EQ(dbuild(&old_, &new_, buf_, sizeof buf_, fields_, nullptr), 0);
  EXPECT_EQ(cfind(&new_, 1, const_cast<char*>("name-005"), 5, nullptr, 0), 2);
  EXPECT_EQ(+new_.nextrec, +old_.nextrec);
  ASSERT_EQ(dmclose(&new_), 0);
  expect_rows(path("new.wdb"), 30, {5, 12, 20, 25});
  const VerifyResult v = verify_index_file(path("new.wdb"));
  ASSERT_TRUE(v.ok()) << v.summary();
  // Records 12, 20 and 25 are missing as well but leave no entry in index 48, so the count is 1,
  // not 4.
  int ids = 0;
  for (const StoredRecord& s : v.records) ids += s.ndx == 48;
  EXPECT_EQ(ids, 1) << "record 5's id is free in the new file";
}

const TvxField* g_list = nullptr;
int g_list_calls = 0;
const void* TVX_CALL list_for(ControlBlock*, int tag, int count) {
  EXPECT_EQ(tag, 0);
  // The count passed in equals the calls made before, 0 for the first record, so g_list_calls must
  // be reset before each dbuild.
  EXPECT_EQ(count, g_list_calls);
  g_list_calls++;
  return g_list;
}

TEST_F(DataRebuild, TheCallbackGivesTheList) {
  g_list = fields_;
  g_list_calls = 0;
  ASSERT_EQ(dbuild(&old_, &new_, buf_, sizeof buf_, nullptr, list_for), 0);
  EXPECT_EQ(g_list_calls, 30);
  ASSERT_EQ(dmclose(&new_), 0);
  expect_rows(path("new.wdb"), 30, {});
}

TEST_F(DataRebuild, Refusals) {
  // Each list is filled like the valid one and then differs in one member, so the expected code
  // can only come from that member.
  TvxField wrong_type[4], own_index[4];
  row_fields(&row_, wrong_type);
  wrong_type[1].keytype = TVX_KEY_SHORT;
  row_fields(&row_, own_index);
  own_index[0].ndx = 46;
  ControlBlock rev{};
  uint8_t revbuf[512];
  ASSERT_EQ(dbcreate(&rev, path("rev.wdb").c_str(), revbuf, sizeof revbuf, 'E', TVX_ORDER_REVERSED, kRowKeys), 0);
  struct Case {
    const char* what;
    ControlBlock* dst;
    int size;
    const void* fields;
    TvxFieldListFn callback;
    int rc;
  };
  g_list = nullptr;
  const Case cases[] = {
      {"no list", &new_, 4096, nullptr, nullptr, TVX_E_RANGE},
      {"callback gives none", &new_, 4096, nullptr, list_for, TVX_E_NOLIST},
      {"buffer too small", &new_, 10, fields_, nullptr, TVX_E_TRUNCATED},
      {"key type not the new file's", &new_, 4096, wrong_type, nullptr, TVX_E_FIELDKEY},
      {"the library's index", &new_, 4096, own_index, nullptr, TVX_E_NDXRESERVED},
      {"other byte order", &rev, 4096, fields_, nullptr, TVX_E_BYTEORDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_list_calls = 0;
    EXPECT_EQ(dbuild(&old_, c.dst, buf_, c.size, c.fields, c.callback), c.rc);
    // Several cases share new_, so a refusal that copied anything would also show in the cases
    // after it.
    EXPECT_EQ(cfirst(c.dst, 49, nullptr, 0), TVX_E_FAIL) << "no record copied";
  }
  ControlBlock closed{};
  EXPECT_EQ(dbuild(&closed, &new_, buf_, 4096, fields_, nullptr), TVX_E_NOTOPEN);
  EXPECT_EQ(dbuild(&old_, &closed, buf_, 4096, fields_, nullptr), TVX_E_NOTOPEN);
  dmclose(&rev);
}

}  // namespace
}  // namespace tvx::test
