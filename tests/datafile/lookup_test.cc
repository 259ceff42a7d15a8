// lookup_test.cc - record lookup: cidfind in every mode, dseq, cidread,
// dgetid, dsetkey; and stored records that are damaged or of another list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datafile/record_fixture.h"
#include "format/record_format.h"

namespace tvx::test {
namespace {

// Builds small record files and checks what the lookup calls return and where they leave the
// current record, cb_.curid. The Lookup tests run once in each byte order over the rows added by
// fill(), whose record numbers 1 to 5 are the ids the tables expect; a failed lookup is checked by
// curid -1 as well as by its code. The StoredRecords tests write or read one record under changed
// conditions: another field list, shorter variables, or bytes replaced through put_stored(). Their
// damaged records get a fresh checksum from with_checksum(), so that the check under test is
// reached rather than the checksum test.
class Lookup : public RecordFile, public ::testing::WithParamInterface<int> {
 public:
  // Records 1..5: names and levels (index 5, numeric duplicates).
  void fill() {
    create('E', GetParam());
    const struct {
      const char* name;
      int16_t level;
    } rows[] = {{"Baker", 20}, {"Adams", 10}, {"Clark", 20}, {"Baker", 30}, {"Evans", -5}};
    int32_t number = 1000;
    for (const auto& r : rows) {
      c_.level = r.level;
      ASSERT_EQ(add(r.name, "c", number++), 0);
    }
  }
  // The key is two bytes in host order, whatever the file's order; the record found is left in
  // cb_.curid.
  int find_level(int16_t level, int mode) { return cidfind(&cb_, 5, &level, TVX_KEY_SHORT, mode); }
};

// Name order is Adams 2, Baker 1, Baker 4, Clark 3, Evans 5. Mode 1 wants an equal key, 2 the next
// greater, 3 an equal or greater, 4 the next smaller, 5 an equal or smaller. An inexact hit
// returns 2 when it lands above the key and 3 when below: "Bb" in mode 3 gives 2 at Clark, "Cz" in
// mode 5 gives 3 at Clark. Mode 9 returns 1 with no current record if the key exists, else it acts
// like mode 3.
TEST_P(Lookup, CidfindInEveryMode) {
  fill();
  struct Case {
    const char* key;
    int mode;
    int result;
    int id;
  } cases[] = {
      {"baker", 1, 0, 1},  {"Bz", 1, -1, -1},   {"Baker", 2, 0, 3},  {"Ba", 2, 0, 1},    {"Evans", 2, -1, -1},
      {"Baker", 3, 0, 1},  {"Bb", 3, 2, 3},     {"Zed", 3, -1, -1},  {"Baker", 4, 0, 2}, {"Adams", 4, -1, -1},
      {"Zed", 4, 0, 5},    {"Clark", 5, 0, 3},  {"Cz", 5, 3, 3},     {"A", 5, -1, -1},   {"Clark", 9, 1, -1},
      {"Cb", 9, 2, 3},     {"Baker", 9, 1, -1}, {"Zz", 9, -1, -1},
  };
  for (const Case& c : cases) {
    // No record has id 99, so a curid left over from an earlier case cannot pass for a result, and
    // a miss must itself set -1.
    cb_.curid = 99;
    EXPECT_EQ(find_name(c.key, c.mode), c.result) << c.key << " mode " << c.mode;
    EXPECT_EQ(+cb_.curid, c.id) << c.key << " mode " << c.mode;
    EXPECT_EQ(+cb_.status, c.result);
  }
  // Numeric duplicate keys, compared in host order in either file order.
  EXPECT_EQ(find_level(20, 2), 0);
  EXPECT_EQ(+cb_.curid, 4);  // 30: past both records of 20
  // Shows that keys compare as signed: as unsigned, -5 would be 65531, the highest key, and
  // nothing would follow it.
  EXPECT_EQ(find_level(-5, 2), 0);
  EXPECT_EQ(+cb_.curid, 2);  // 10
  EXPECT_EQ(find_level(30, 2), -1);
  EXPECT_EQ(find_level(15, 3), 2);
  EXPECT_EQ(+cb_.curid, 1);
  // The next smaller key than 20 is 10, so mode 4 steps in front of both records of 20.
  EXPECT_EQ(find_level(20, 4), 0);
  EXPECT_EQ(+cb_.curid, 2);
}

TEST_P(Lookup, BadArgumentsAreRefusedBeforeReadAccess) {
  fill();
  char key[] = "Baker";
  for (int ndx : {0, 51, -1}) {
    EXPECT_EQ(cidfind(&cb_, ndx, key, TVX_KEY_ISTRING, 1), TVX_E_RANGE);
    EXPECT_EQ(+cb_.readdepth, 0);
  }
  EXPECT_EQ(cidfind(&cb_, 1, nullptr, TVX_KEY_ISTRING, 1), TVX_E_RANGE);
  // A valid current record is set first, to show that a refused key type also clears it.
  cb_.curid = 3;
  EXPECT_EQ(cidfind(&cb_, 1, key, TVX_KEY_STRING, 1), TVX_E_FIELDKEY);
  EXPECT_EQ(+cb_.curid, -1);
  EXPECT_EQ(+cb_.readdepth, 0);
  // 'N', 'E' and, for a type 0 index, 'S' suit any index.
  char city[] = "c";
  EXPECT_EQ(cidfind(&cb_, 2, city, 'S', 1), 0);
  EXPECT_EQ(cidfind(&cb_, 1, key, 'N', 1), 0);
  EXPECT_EQ(cidfind(&cb_, 1, key, 'S', 1), TVX_E_FIELDKEY);
}

TEST_P(Lookup, RecordZeroIsFoundLikeAnyOther) {
  create('E', GetParam());
  // Makes the first record added number 0. Since "no record" is -1, a test for zero or for a
  // positive id in the lookup code would lose this record.
  ASSERT_EQ(csetrec(&cb_, 0), 0);
  c_.level = 7;
  ASSERT_EQ(add("Zero", "c", 1), 0);
  ASSERT_EQ(+cb_.curid, 0);
  c_.level = 9;
  ASSERT_EQ(add("One", "c", 2), 0);
  EXPECT_EQ(find_name("Zero", 1), 0);
  EXPECT_EQ(+cb_.curid, 0);
  EXPECT_EQ(find_name("Zero", 3), 0);
  EXPECT_EQ(+cb_.curid, 0);
  EXPECT_EQ(find_name("Zero", 5), 0);
  EXPECT_EQ(+cb_.curid, 0);
  EXPECT_EQ(find_name("Zero", 4), 0);
  EXPECT_EQ(+cb_.curid, 1);
  EXPECT_EQ(find_name("One", 2), 0);
  EXPECT_EQ(+cb_.curid, 0);
  EXPECT_EQ(find_level(7, 2), 0);
  EXPECT_EQ(+cb_.curid, 1);
  ASSERT_EQ(find_name("Zero", 1), 0);
  ASSERT_EQ(read(&r_), 0);
  EXPECT_STREQ(r_.name, "Zero");
}

// Mode 3 goes to the first record, 4 to the last, 1 to the next and 2 to the previous. Equal names
// follow in record number order, so the two Bakers come as 1, 4 forwards and 4, 1 backwards.
TEST_P(Lookup, DseqStepsForwardsAndBackwards) {
  fill();
  std::vector<int> forward, backward;
  for (int rc = dseq(&cb_, 1, 3); rc == 0; rc = dseq(&cb_, 1, 1)) forward.push_back(+cb_.curid);
  EXPECT_EQ(+cb_.curid, -1);
  for (int rc = dseq(&cb_, 1, 4); rc == 0; rc = dseq(&cb_, 1, 2)) backward.push_back(+cb_.curid);
  EXPECT_EQ(forward, (std::vector<int>{2, 1, 4, 3, 5}));
  EXPECT_EQ(backward, (std::vector<int>{5, 3, 4, 1, 2}));
  std::vector<int> by_id;
  // Index 49 walks the records by their number, not by a key of the list.
  for (int rc = dseq(&cb_, 49, 3); rc == 0; rc = dseq(&cb_, 49, 1)) by_id.push_back(+cb_.curid);
  EXPECT_EQ(by_id, (std::vector<int>{1, 2, 3, 4, 5}));
  cb_.curid = 3;
  EXPECT_EQ(dseq(&cb_, 1, 5), TVX_E_RANGE);
  EXPECT_EQ(+cb_.curid, -1);
  EXPECT_EQ(dseq(&cb_, 52, 1), TVX_E_RANGE);
  EXPECT_EQ(dseq(&cb_, 7, 3), TVX_E_FAIL);  // an empty index
  EXPECT_EQ(+cb_.curid, -1);
}

TEST_P(Lookup, CidreadAndDgetidOfTheCurrentRecord) {
  fill();
  cb_.curid = -1;
  EXPECT_EQ(read(&r_), TVX_E_NOCURRENT);
  EXPECT_EQ(dgetid(&cb_), TVX_E_NOCURRENT);
  // An id that no record has gives another code than curid -1 does.
  cb_.curid = 77;
  EXPECT_EQ(read(&r_), TVX_E_FAIL);
  EXPECT_EQ(dgetid(&cb_), TVX_E_FAIL);
  cb_.rectag = 5;
  c_.level = 1;
  ASSERT_EQ(add("Tagged", "c", 1), 0);
  // The tag was stored with the record by add(); clearing it here proves that dgetid, and below
  // cidread, fetch it from the file.
  cb_.rectag = 0;
  ASSERT_EQ(dgetid(&cb_), 0);
  EXPECT_EQ(+cb_.rectag, 5);
  cb_.rectag = 0;
  ASSERT_EQ(read(&r_), 0);
  EXPECT_EQ(+cb_.rectag, 5);
  EXPECT_EQ(+cb_.readdepth, 0);
  EXPECT_EQ(+cb_.refind, 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, Lookup, ::testing::Values(TVX_ORDER_HOST, TVX_ORDER_REVERSED));

class StoredRecords : public RecordFile {};

TEST_F(StoredRecords, ARecordOfAnotherListGivesMinus20WhileFieldchkIsSet) {
  create();
  ASSERT_EQ(add("Smith", "Oslo", 1, "notes"), 0);
  struct Change {
    const char* what;
    int at;  // byte of the descriptor
    uint8_t value;
  } changes[] = {{"type", 0, 'S'}, {"key type", 1, 'E'}, {"duplicates", 2, 'U'}, {"index", 5, 9}};
  // The hash shifts each descriptor four bits on: only the last four
  // descriptors of a list show in its 16 bits, so the last one is changed.
  for (const Change& ch : changes) {
    // The list is rebuilt for every case so that just one descriptor byte differs from the list
    // the record was stored with.
    build_list(&r_, read_fields_);
    reinterpret_cast<uint8_t*>(&read_fields_[11])[ch.at] = ch.value;
    cb_.fieldchk = 1;
    EXPECT_EQ(cidread(&cb_, read_fields_), TVX_E_RECLIST) << ch.what;
  }
  build_list(&r_, read_fields_);
  read_fields_[11].ndx = 9;
  // With the check off, the same index change that was refused above no longer matters to a read.
  cb_.fieldchk = 0;
  EXPECT_EQ(cidread(&cb_, read_fields_), 0);
  EXPECT_STREQ(r_.name, "Smith");
}

TEST_F(StoredRecords, BytesLongerThanTheVariableAreCutAndMissingBytesReadEmpty) {
  create();
  set_photo({1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(add("Smith", "Oslo", 1, "notes"), 0);
  EXPECT_EQ(read(&r_, 3), TVX_E_TRUNCATED);
  // The length of a "B" field is the room on entry and the count of bytes read on return, so it
  // has to be set again before another read.
  EXPECT_EQ(static_cast<int>(read_fields_[5].length), 3);
  // The fourth byte must still be 0x5A: eight bytes are stored, three fit, and nothing may be
  // written behind them.
  EXPECT_EQ(std::memcmp(r_.photo, "\x01\x02\x03\x5A", 4), 0);
  EXPECT_STREQ(r_.notes, "notes");  // the other fields are filled
  EXPECT_EQ(r_.number, 1);
  set_photo({});
  ASSERT_EQ(add("Jones", "Oslo", 2), 0);
  EXPECT_EQ(read(&r_, 100), 0);
  EXPECT_EQ(static_cast<int>(read_fields_[5].length), 0);
  // A string longer than its variable is cut, ended by a NUL.
  cb_.curid = 1;
  build_list(&r_, read_fields_);
  read_fields_[0].length = 4;
  read_fields_[5].length = 100;
  // Unlike cut bytes, a cut string is not reported: length 4 leaves three characters and the NUL,
  // and the call returns 0.
  ASSERT_EQ(cidread(&cb_, read_fields_), 0);
  EXPECT_STREQ(r_.name, "Smi");
  read_fields_[0].length = 0;
  EXPECT_EQ(cidread(&cb_, read_fields_), TVX_E_FIELDLEN);
  read_fields_[0].length = 40;
  read_fields_[5].length = -1;
  EXPECT_EQ(cidread(&cb_, read_fields_), TVX_E_FIELDLEN);
}

// The record bytes a test damages: 'Smith' (field 0), 'Oslo' (field 1),
// the number 7 (field 2) and the compound field (3).
std::vector<uint8_t> with_checksum(std::vector<uint8_t> rec) {
  uint32_t s = 0;
  // Starts at 4 because bytes 2 and 3 hold the sum itself, low byte first. For a record with the
  // bytes 1, 2 from there on: (0 + 1) * 2 = 2, then (2 + 2) * 2 = 8. Each later byte doubles a
  // byte's share again, so after 16 doublings it has left the 16 bits and only the last 15 bytes
  // count.
  for (size_t i = 4; i < rec.size(); i++) s = ((s + rec[i]) * 2) & 0xFFFF;
  rec[2] = static_cast<uint8_t>(s);
  rec[3] = static_cast<uint8_t>(s >> 8);
  return rec;
}

// The library's checksum is the sum over every byte from 4 on, of records
// of any length (also of those shorter than the bytes that count).
TEST(RecordChecksum, IsTheSumOverEveryByte) {
  uint32_t seed = 12345;
  // Length 4 sums nothing, 19 has exactly the 15 bytes that count, and 20 is the first with a byte
  // that drops out.
  for (size_t len : {4u, 5u, 12u, 19u, 20u, 21u, 36u, 255u, 31000u}) {
    std::vector<uint8_t> rec(len);
    for (uint8_t& b : rec) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    const std::vector<uint8_t> summed = with_checksum(rec);
    EXPECT_EQ(record_checksum(rec.data(), len), summed[2] | summed[3] << 8) << len;
  }
}

TEST_F(StoredRecords, DamagedRecordsAreRefusedWithoutReadingOutsideThem) {
  create();
  ASSERT_EQ(add("Smith", "Oslo", 7), 0);
  const std::vector<uint8_t> good = stored(1);
  ASSERT_GT(good.size(), 20u);
  // Overwrites bytes at an offset and sums again. Field numbers start at byte 5; "Smith" takes 2 +
  // 6 bytes, so the number of field 1 is at 13, and "Oslo" takes 2 + 5, so that of field 2 is at
  // 20.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> r = good;
    for (size_t i = 0; i < bytes.size(); i++) r.at(at + i) = bytes[i];
    return with_checksum(r);
  };
  const std::vector<uint8_t> end_mark = {0xFF, 0xFF};
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
    int code;
  } cases[] = {
      {"four bytes", {good[0], good[1], good[2], good[3]}, TVX_E_RECLIST},
      {"checksum byte", [&] { std::vector<uint8_t> r = good; r[2] ^= 1; return r; }(), TVX_E_CHECKSUM},
      {"field number beyond the list", patched(5, {40, 0}), TVX_E_RECLIST},
      {"negative field number", patched(5, {0, 0x80}), TVX_E_RECLIST},
      {"field numbers not rising", patched(5 + 2 + 6, {0, 0}), TVX_E_RECLIST},
      {"string without a NUL", with_checksum([&] {
         std::vector<uint8_t> r(good.begin(), good.begin() + 9);
         return r;
       }()),
       TVX_E_RECLIST},
      {"number cut off", with_checksum(std::vector<uint8_t>(good.begin(), good.begin() + 5 + 8 + 7 + 2 + 2)),
       TVX_E_RECLIST},
      {"no end mark", with_checksum(std::vector<uint8_t>(good.begin(), good.end() - 2)), TVX_E_RECLIST},
      {"bytes count beyond the record", with_checksum([&] {
         // Fields 0..3, then a "B" field (5) whose count runs past the end.
         std::vector<uint8_t> r(good.begin(), good.end() - 6);
         // Low byte first, the count is 0x7FF0, or 32752, with two data bytes and the end mark
         // behind it.
         for (uint8_t b : {5, 0, 0xF0, 0x7F, 1, 2}) r.push_back(b);
         r.insert(r.end(), end_mark.begin(), end_mark.end());
         return r;
       }()),
       TVX_E_RECLIST},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(put_stored(1, c.rec), 0) << c.what;
    cb_.curid = 1;
    EXPECT_EQ(read(&r_), c.code) << c.what;
    set("Other", "Rome", 8);
    cb_.curid = 1;
    EXPECT_EQ(dupdate(&cb_, fields_), c.code) << c.what;
    cb_.curid = 1;
    EXPECT_EQ(ddelete(&cb_, fields_), c.code) << c.what;
    // A refused update or delete must leave the record and its index entries as they were, so the
    // refusal has to come before the first change.
    EXPECT_EQ(stored(1), c.rec) << c.what;
    EXPECT_EQ(ids_of(1), (std::vector<uint32_t>{1})) << c.what;
    EXPECT_EQ(ids_of(3), (std::vector<uint32_t>{1})) << c.what;
    EXPECT_EQ(+cb_.refind, 0u);
  }
  // A record longer than the record buffer is refused before it is read.
  ASSERT_EQ(put_stored(1, good), 0);
  ASSERT_EQ(dmclose(&cb_), 0);
  // The buffer is one byte smaller than the stored record, the closest size that must be refused.
  ASSERT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, static_cast<int>(good.size()) - 1, 'E', 2, keys()), 0);
  cb_.curid = 1;
  EXPECT_EQ(read(&r_), TVX_E_TRUNCATED);
  EXPECT_EQ(dupdate(&cb_, fields_), TVX_E_TRUNCATED);
  EXPECT_EQ(ddelete(&cb_, fields_), TVX_E_TRUNCATED);
  EXPECT_EQ(ids_of(49), (std::vector<uint32_t>{1}));
  // dgetid needs the tag byte.
  ASSERT_EQ(put_stored(1, {1, 2, 3, 4}), 0);
  cb_.curid = 1;
  EXPECT_EQ(dgetid(&cb_), TVX_E_RECLIST);
}

TEST_F(StoredRecords, DsetkeyGivesTheKeyEveryFieldKeeps) {
  create();
  set("Smith", "Oslo", 0x01020304);
  c_.level = -3;
  uint8_t key[256];
  ASSERT_EQ(dsetkey(&cb_, 1, fields_, 0, key), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(key), "Smith");
  // With field number -1, dsetkey looks for the field by its index instead.
  ASSERT_EQ(dsetkey(&cb_, 3, fields_, -1, key), 0);  // the first field of index 3
  int32_t n;
  std::memcpy(&n, key, 4);
  EXPECT_EQ(n, 0x01020304);
  ASSERT_EQ(dsetkey(&cb_, 5, fields_, -1, key), 0);
  int16_t level;
  std::memcpy(&level, key, 2);
  EXPECT_EQ(level, -3);
  EXPECT_EQ(dsetkey(&cb_, 1, fields_, 12, key), TVX_E_NOFIELD);
  EXPECT_EQ(dsetkey(&cb_, 1, fields_, 400, key), TVX_E_NOFIELD);
  EXPECT_EQ(dsetkey(&cb_, 9, fields_, -1, key), TVX_E_NOFIELD);
  EXPECT_EQ(dsetkey(&cb_, 1, fields_, 0, nullptr), TVX_E_RANGE);
  // An "S" value without a NUL is bounded by its length.
  char raw[4] = {'a', 'b', 'c', 'd'};
  TvxField s_list[] = {field('S', TVX_KEY_STRING, 'D', 3, 2, raw), end_field()};
  // Length 3 takes "abc" and leaves out the 'd'; the NUL is added in the key.
  ASSERT_EQ(dsetkey(&cb_, 2, s_list, 0, key), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(key), "abc");
  // A counted key of a "B" field: its length byte and bytes.
  ASSERT_EQ(mclose(&cb_), 0);
  static const TvxKeyDesc kd[] = {{6, TVX_KEY_COUNTED, nullptr}, {8, TVX_KEY_COMPOUND, nullptr}, {0, 0, nullptr}};
  ciunlink(path_.c_str());
  ASSERT_EQ(dbcreate(&cb_, path_.c_str(), recbuf_, kRecBuf, 'E', 1, kd), 0);
  uint8_t bytes[300] = {7, 0, 9};
  TvxField b_list[] = {field('B', TVX_KEY_COUNTED, 'D', 3, 6, bytes), field('X', TVX_KEY_COMPOUND, 'D', 0, 8, nullptr),
                       end_field()};
  // The data holds a zero byte, so the key needs its count in front: 3, then 7, 0, 9.
  ASSERT_EQ(dsetkey(&cb_, 6, b_list, 0, key), 0);
  EXPECT_EQ(std::memcmp(key, "\x03\x07\x00\x09", 4), 0);
  // A compound index whose segment table the open was not given: -37.
  EXPECT_EQ(dsetkey(&cb_, 8, b_list, 1, key), TVX_E_SEGTABLE);
  EXPECT_EQ(dadd(&cb_, b_list), TVX_E_SEGTABLE);
  // The "B" field stands before the compound one in the list, yet its key must not stay behind
  // when the add fails.
  EXPECT_TRUE(ids_of(6).empty());
  // A counted key of 242 bytes or more is refused when added.
  b_list[0].length = 242;
  b_list[1].keytype = 'N';
  // Takes the compound field out of the indexes; otherwise its missing segment table could stop
  // the add and hide the length limit.
  b_list[1].ndx = 0;
  EXPECT_EQ(dadd(&cb_, b_list), TVX_E_FIELDVAL);
  b_list[0].length = 241;
  EXPECT_EQ(dadd(&cb_, b_list), 0);
}

}  // namespace
}  // namespace tvx::test
