// record_test.cc - data files: field lists, packed records, dadd, dupdate,
// ddelete, record ids and the key entries of keyed fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "btree/record_lock_steps.h"
#include "datafile/record_fixture.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

class Records : public RecordFile {};
class RecordsBothOrders : public RecordFile, public ::testing::WithParamInterface<int> {};

void fill_all(Contact* c) {
  std::snprintf(c->name, sizeof c->name, "Ada Lovelace");
  std::snprintf(c->city, sizeof c->city, "London");
  c->number = -123456;
  std::snprintf(c->notes, sizeof c->notes, "mathematician");
  c->score = -2.5e-300;
  c->ratio = 3.25f;
  c->flags = 0xBEEF;
  c->level = -7;
  c->delta = 12345;
  const uint8_t six[6] = {1, 2, 3, 4, 5, 0xFF};
  std::memcpy(c->six, six, 6);
}

TEST_P(RecordsBothOrders, EveryFieldTypeRoundTripsAndSurvivesReopen) {
  create('E', GetParam());
  fill_all(&c_);
  set_photo({9, 0, 8, 0, 7});
  ASSERT_EQ(dadd(&cb_, fields_), 0);
  EXPECT_EQ(+cb_.curid, 1);
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_EQ(read(&r_), 0) << pass;
    EXPECT_STREQ(r_.name, "Ada Lovelace");
    EXPECT_STREQ(r_.city, "London");
    EXPECT_EQ(r_.number, -123456);
    EXPECT_STREQ(r_.notes, "mathematician");
    EXPECT_EQ(static_cast<int>(read_fields_[5].length), 5);
    EXPECT_EQ(std::memcmp(r_.photo, "\x09\x00\x08\x00\x07", 5), 0);
    EXPECT_EQ(r_.score, -2.5e-300);
    EXPECT_EQ(r_.ratio, 3.25f);
    EXPECT_EQ(r_.flags, 0xBEEF);
    EXPECT_EQ(r_.level, -7);
    EXPECT_EQ(r_.delta, 12345);
    EXPECT_EQ(std::memcmp(r_.six, c_.six, 6), 0);
    reopen();
    cb_.curid = 1;
  }
  // In the file every value stands in the file's order: the number field
  // (field 2) lies after the name and the city.
  const std::vector<uint8_t> rec = stored(1);
  ASSERT_GT(rec.size(), 40u);
  const bool rev = GetParam() == TVX_ORDER_REVERSED;
  const size_t at = 5 + 2 + sizeof "Ada Lovelace" + 2 + sizeof "London" + 2;
  int32_t v;
  std::memcpy(&v, &rec[at], 4);
  EXPECT_EQ(rev ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))) : v, -123456);
  EXPECT_EQ(rec[at - 2 + (rev ? 1 : 0)], 2);  // the field number
}

TEST_P(RecordsBothOrders, RecordOfManyFragmentsRoundTrips) {
  create('E', GetParam());
  // Index 49 holds up to 128 fragments of 243 bytes.
  std::string notes(20000, 'n');
  for (size_t i = 0; i < notes.size(); i += 97) notes[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> photo(10000);
  for (size_t i = 0; i < photo.size(); i++) photo[i] = static_cast<uint8_t>(i * 7);
  set_photo(photo);
  ASSERT_EQ(add("Long", "Rome", 1, notes), 0);
  ASSERT_EQ(read(&r_), 0);
  EXPECT_EQ(std::string(r_.notes), notes);
  ASSERT_EQ(static_cast<int>(read_fields_[5].length), 10000);
  EXPECT_EQ(std::memcmp(r_.photo, photo.data(), photo.size()), 0);
  EXPECT_GT(stored(1).size(), 30000u);
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordsBothOrders, ::testing::Values(TVX_ORDER_HOST, TVX_ORDER_REVERSED));

TEST_F(Records, EmptyUnindexedFieldsAreLeftOutAndAnEmptyRecordIsSevenBytes) {
  create();
  int32_t n = 0;
  char s[10] = "";
  TvxField list[] = {field('L', 'N', 'N', 4, 0, &n), field('S', 'N', 'N', 10, 0, s), end_field()};
  cb_.rectag = 0x42;
  ASSERT_EQ(dadd(&cb_, list), 0);
  const std::vector<uint8_t> rec = stored(static_cast<uint32_t>(cb_.curid));
  ASSERT_EQ(rec.size(), 7u);
  const uint16_t hash = static_cast<uint16_t>(checkdlist(list));
  EXPECT_EQ(rec[0] | rec[1] << 8, hash);
  EXPECT_EQ(rec[4], 0x42);
  EXPECT_EQ(rec[5], 0xFF);
  EXPECT_EQ(rec[6], 0xFF);
  // Checksum over the tag and the end mark: ((0x42 * 2 + 0xFF) * 2 + 0xFF) * 2.
  EXPECT_EQ(rec[2] | rec[3] << 8, (((0x42 * 2 + 0xFF) * 2 + 0xFF) * 2) & 0xFFFF);
  TvxField only_end[] = {end_field()};
  EXPECT_EQ(checkdlist(only_end), 0);
  // h = 2*(2*(2*(2*('L' + 'N') + 'N') + 'N') + 0), then the same with 'S'.
  uint32_t h = 0;
  for (uint8_t t : {'L', 'S'}) h = (2 * (2 * (2 * (2 * (h + t) + 'N') + 'N') + 0)) & 0xFFFF;
  EXPECT_EQ(checkdlist(list), static_cast<int>(h));
  EXPECT_EQ(checkdlist(nullptr), TVX_E_RANGE);
}

TEST_F(Records, KeyedFieldsKeepOneEntryPerIndexWithUniqueAndDuplicateKeys) {
  create();
  ASSERT_EQ(add("Smith", "Oslo", 10), 0);
  ASSERT_EQ(add("smith", "Bergen", 20), 0);  // the same name, case-insensitive: a duplicate
  ASSERT_EQ(add("Jones", "Oslo", 30), 0);
  EXPECT_EQ(ids_of(1), (std::vector<uint32_t>{3, 1, 2}));  // Jones, then Smith by record value
  EXPECT_EQ(ids_of(2), (std::vector<uint32_t>{2, 1, 3}));  // Bergen, Oslo, Oslo
  EXPECT_EQ(ids_of(3), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ids_of(4).size(), 3u);
  EXPECT_EQ(ids_of(49), (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_EQ(dgetcnt(&cb_), 0);
  EXPECT_EQ(+cb_.rcval, 3u);
  // A unique key that exists: -1, and nothing of the call stays behind.
  EXPECT_EQ(add("Brown", "Turku", 20), TVX_E_FAIL);
  EXPECT_EQ(ids_of(1).size(), 3u);
  EXPECT_EQ(ids_of(2).size(), 3u);
  EXPECT_EQ(ids_of(4).size(), 3u);
  EXPECT_EQ(ids_of(49).size(), 3u);
  EXPECT_EQ(+cb_.reccount, 3u);
  EXPECT_EQ(+cb_.refind, 0u);
  // Its id went back to index 48 and comes out again next.
  EXPECT_EQ(ids_of(48), (std::vector<uint32_t>{4}));
  ASSERT_EQ(add("Brown", "Turku", 40), 0);
  EXPECT_EQ(+cb_.curid, 4);
  EXPECT_EQ(ids_of(48).size(), 0u);
  EXPECT_EQ(+cb_.freeids, 0u);
}

TEST_F(Records, TwoKeyedFieldsWithOneValueInOneIndexLeaveNothingBehind) {
  create();
  char a[20] = "same", b[20] = "same";
  TvxField list[] = {field('S', TVX_KEY_STRING, 'D', 20, 2, a), field('S', TVX_KEY_STRING, 'D', 20, 2, b),
                     end_field()};
  EXPECT_EQ(dadd(&cb_, list), TVX_E_FAIL);
  EXPECT_TRUE(ids_of(2).empty());
  EXPECT_TRUE(ids_of(49).empty());
  std::snprintf(b, sizeof b, "other");
  ASSERT_EQ(dadd(&cb_, list), 0);
  EXPECT_EQ(ids_of(2).size(), 2u);
}

TEST_F(Records, CompoundKeyIsBuiltFromTheSegmentsFields) {
  create();
  ASSERT_EQ(add("A", "Amsterdam", 7), 0);
  ASSERT_EQ(add("B", "Amsterdam", 3), 0);
  ASSERT_EQ(add("C", "Berlin", 1), 0);
  // City cut to 6 characters, then the number: (Amster, 3) (Amster, 7) (Berlin, 1).
  EXPECT_EQ(ids_of(4), (std::vector<uint32_t>{2, 1, 3}));
  uint8_t key[256];
  ASSERT_EQ(cfirst(&cb_, 4, nullptr, 0), 0);
  getcurkey(&cb_, 4, key);
  const uint8_t want[] = {11, 'A', 'm', 's', 't', 'e', 'r', 0, 3, 0, 0, 0};
  EXPECT_EQ(std::memcmp(key, want, sizeof want), 0);
  // dsetkey builds the same key from the variables.
  set("B", "Amsterdam", 3);
  uint8_t built[256] = {};
  ASSERT_EQ(dsetkey(&cb_, 4, fields_, 3, built), 0);
  EXPECT_EQ(std::memcmp(built, want, sizeof want), 0);
  ASSERT_EQ(cidfind(&cb_, 4, built, TVX_KEY_COMPOUND, 1), 0);
  EXPECT_EQ(+cb_.curid, 2);
}

TEST_F(Records, DeletedIdsComeBackLowestFirstWhileReuseidsIsSet) {
  create();
  for (int i = 1; i <= 5; i++) ASSERT_EQ(add("n" + std::to_string(i), "c", i), 0);
  for (int id : {4, 2}) {
    cb_.curid = id;
    ASSERT_EQ(ddelete(&cb_, fields_), 0);
    EXPECT_EQ(+cb_.curid, -1);
  }
  EXPECT_EQ(+cb_.freeids, 2u);
  EXPECT_EQ(+cb_.reccount, 3u);
  EXPECT_EQ(ids_of(48), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(ids_of(3), (std::vector<uint32_t>{1, 3, 5}));
  ASSERT_EQ(add("x", "c", 10), 0);
  EXPECT_EQ(+cb_.curid, 2);
  ASSERT_EQ(add("y", "c", 11), 0);
  EXPECT_EQ(+cb_.curid, 4);
  ASSERT_EQ(add("z", "c", 12), 0);
  EXPECT_EQ(+cb_.curid, 6);
  // Without reuse a deleted id stays out of index 48.
  cb_.reuseids = 0;
  cb_.curid = 1;
  ASSERT_EQ(ddelete(&cb_, fields_), 0);
  EXPECT_EQ(+cb_.freeids, 0u);
  EXPECT_TRUE(ids_of(48).empty());
  ASSERT_EQ(add("w", "c", 13), 0);
  EXPECT_EQ(+cb_.curid, 7);
}

TEST_F(Records, RecordCountNeverGoesBelowZero) {
  create();
  ASSERT_EQ(add("a", "b", 1), 0);
  ASSERT_EQ(csetcnt(&cb_, 0), 0);
  ASSERT_EQ(ddelete(&cb_, fields_), 0);
  EXPECT_EQ(+cb_.reccount, 0u);
}

// A header left behind the ids in use (a crash under write policy 0, or a
// lowered csetrec): the next dadd meets an id in use.
TEST_F(Records, AnIdInUseGivesMinus18OnceAndTheOtherRecordKeepsItsKeys) {
  for (bool restore_header : {false, true}) {
    SCOPED_TRACE(restore_header ? "older header" : "csetrec");
    create();
    ASSERT_EQ(add("first", "Oslo", 1), 0);
    std::vector<uint8_t> old_header;
    if (restore_header) {
      // Closed while it is read: an exclusive open keeps other handles out
      // on Windows.
      ASSERT_EQ(dmclose(&cb_), 0);
      std::ifstream in(path_, std::ios::binary);
      old_header.resize(558);
      ASSERT_TRUE(in.read(reinterpret_cast<char*>(old_header.data()), 558));
      in.close();
      ASSERT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, kRecBuf, 'E', 2, keys()), 0);
    }
    ASSERT_EQ(add("second", "Oslo", 2), 0);
    if (restore_header) {
      ASSERT_EQ(mclose(&cb_), 0);
      std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
      f.write(reinterpret_cast<const char*>(old_header.data()), 558);
      f.close();
      ASSERT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, kRecBuf, 'E', 2, keys()), 0);
    } else {
      ASSERT_EQ(csetrec(&cb_, 2), 0);
    }
    // Its keys equal the second record's in index 2 (Oslo, 2 as a duplicate)
    // and index 3 (the unique number 2 exists).
    EXPECT_EQ(add("third", "Oslo", 3), TVX_E_RECID);
    EXPECT_EQ(+cb_.refind, 0u);
    cb_.curid = 2;
    ASSERT_EQ(read(&r_), 0);
    EXPECT_STREQ(r_.name, "second");
    EXPECT_EQ(ids_of(1), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ids_of(2), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ids_of(3), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(ids_of(48).empty());
    ASSERT_EQ(add("third", "Oslo", 3), 0);
    EXPECT_EQ(+cb_.curid, 3);
    ASSERT_EQ(find_name("second"), 0);
    EXPECT_EQ(+cb_.curid, 2);
    ASSERT_EQ(mclose(&cb_), 0);
  }
}

TEST_F(Records, APresetIdIsUsedOnceWhenFree) {
  create();
  ASSERT_EQ(add("a", "c", 1), 0);
  cb_.presetid = 50;
  ASSERT_EQ(add("b", "c", 2), 0);
  EXPECT_EQ(+cb_.curid, 50);
  EXPECT_EQ(+cb_.presetid, -1);
  cb_.presetid = 1;  // in use: -18, nothing changed, nothing freed
  EXPECT_EQ(add("c", "c", 3), TVX_E_RECID);
  EXPECT_EQ(+cb_.presetid, -1);
  EXPECT_EQ(ids_of(49), (std::vector<uint32_t>{1, 50}));
  EXPECT_TRUE(ids_of(48).empty());
  EXPECT_EQ(+cb_.nextrec, 2u);
  // A preset id that waits in index 48 is taken out of it.
  cb_.curid = 50;
  ASSERT_EQ(ddelete(&cb_, fields_), 0);
  EXPECT_EQ(ids_of(48), (std::vector<uint32_t>{50}));
  cb_.presetid = 50;
  ASSERT_EQ(add("d", "c", 4), 0);
  EXPECT_EQ(+cb_.curid, 50);
  EXPECT_TRUE(ids_of(48).empty());
  EXPECT_EQ(+cb_.freeids, 0u);
}

// Field-list faults, first failure first, with `fieldchk` on; the faults
// that would reach outside a variable also with it off.
TEST_F(Records, FieldListFaultsAreRefusedBeforeAnythingChanges) {
  create();
  char s[8] = "abc";
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  int32_t n = 5;
  struct Case {
    const char* what;
    TvxField f;
    int checked;    // with fieldchk 1
    int unchecked;  // with fieldchk 0 (0: accepted)
  } cases[] = {
      {"bad type", field('Q', 'N', 'N', 4, 0, &n), TVX_E_FIELDTYPE, TVX_E_FIELDTYPE},
      {"key type of another index", field('L', TVX_KEY_STRING, 'U', 4, 3, &n), TVX_E_FIELDKEY, 0},
      {"bad duplicates letter", field('L', 'N', 'X', 4, 0, &n), TVX_E_FIELDUNIQ, 0},
      {"negative length", field('S', 'N', 'N', -1, 0, s), TVX_E_FIELDLEN, TVX_E_FIELDLEN},
      {"keyed field over 242", field('S', TVX_KEY_STRING, 'D', 243, 2, s), TVX_E_FIELDLEN, 0},
      {"field over 31232", field('S', 'N', 'N', 31233, 0, s), TVX_E_FIELDLEN, 0},
      {"string without NUL", field('S', 'N', 'N', 4, 0, unterminated), TVX_E_FIELDVAL, TVX_E_FIELDVAL},
      {"index above 45", field('L', 'N', 'N', 4, 46, &n), TVX_E_NDXRESERVED, 0},
      {"no variable", field('L', 'N', 'N', 4, 0, nullptr), TVX_E_RANGE, TVX_E_RANGE},
  };
  for (const Case& c : cases) {
    TvxField list[] = {field('L', TVX_KEY_LONG, 'U', 4, 3, &n), c.f, end_field()};
    for (uint32_t chk : {1u, 0u}) {
      cb_.fieldchk = chk;
      const int want = chk ? c.checked : c.unchecked;
      if (want == 0) continue;
      EXPECT_EQ(dadd(&cb_, list), want) << c.what << " fieldchk " << chk;
      EXPECT_EQ(+cb_.status, want);
      EXPECT_TRUE(ids_of(3).empty()) << c.what;
    }
  }
  cb_.fieldchk = 1;
  // A list never ended: the walk stops.
  std::vector<TvxField> endless(70000, field('L', 'N', 'N', 4, 0, &n));
  EXPECT_EQ(dadd(&cb_, endless.data()), TVX_E_FIELDTYPE);
  EXPECT_EQ(checkdlist(endless.data()), TVX_E_FIELDTYPE);
  EXPECT_EQ(dadd(&cb_, nullptr), TVX_E_RANGE);
  EXPECT_TRUE(ids_of(49).empty());
  EXPECT_EQ(+cb_.nextrec, 1u);
}

TEST_F(Records, ARecordLargerThanTheRecordBufferIsRefused) {
  create();
  ASSERT_EQ(dmclose(&cb_), 0);
  ASSERT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, 60, 'E', 2, keys()), 0);
  EXPECT_EQ(add("a", "b", 1, std::string(100, 'x')), TVX_E_TRUNCATED);
  EXPECT_EQ(+cb_.nextrec, 1u);
  EXPECT_TRUE(ids_of(49).empty());
  ASSERT_EQ(add("a", "b", 1, "short"), 0);
  // dupdate packs first: nothing changes.
  set("renamed", "b", 1, std::string(100, 'x'));
  EXPECT_EQ(dupdate(&cb_, fields_), TVX_E_TRUNCATED);
  ASSERT_EQ(find_name("a"), 0);
  EXPECT_EQ(find_name("renamed"), TVX_E_FAIL);
  // A file opened without a record buffer has none.
  ASSERT_EQ(mclose(&cb_), 0);
  ASSERT_EQ(bopen(&cb_, path_.c_str(), 'E', 2, keys()), 0);
  EXPECT_EQ(add("b", "b", 2), TVX_E_TRUNCATED);
  cb_.curid = 1;
  EXPECT_EQ(read(&r_), TVX_E_TRUNCATED);
  // A bad buffer is refused before anything is opened.
  ASSERT_EQ(mclose(&cb_), 0);
  EXPECT_EQ(dbopen(&cb_, path_.c_str(), nullptr, 10, 'E', 2, keys()), TVX_E_RANGE);
  EXPECT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, -1, 'E', 2, keys()), TVX_E_RANGE);
  EXPECT_NE(+cb_.openstate, 'O');
}

TEST_F(Records, ReadOnlyAndClosedFilesAreRefused) {
  create();
  ASSERT_EQ(add("a", "b", 1), 0);
  ASSERT_EQ(dmclose(&cb_), 0);
  EXPECT_EQ(dadd(&cb_, fields_), TVX_E_NOTOPEN);
  EXPECT_EQ(cidread(&cb_, fields_), TVX_E_NOTOPEN);
  ASSERT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, kRecBuf, 'E', TVX_ACCESS_READ, keys()), 0);
  EXPECT_EQ(dadd(&cb_, fields_), TVX_E_READONLY);
  cb_.curid = 1;
  EXPECT_EQ(dupdate(&cb_, fields_), TVX_E_READONLY);
  EXPECT_EQ(ddelete(&cb_, fields_), TVX_E_READONLY);
  EXPECT_EQ(read(&r_), 0);
  EXPECT_EQ(cidclose(&cb_), 0);
}

TEST_F(Records, UpdateChangesOnlyTheKeysOfChangedFields) {
  create();
  ASSERT_EQ(add("Smith", "Oslo", 10, "old notes"), 0);
  ASSERT_EQ(add("Jones", "Oslo", 20), 0);
  ASSERT_EQ(find_name("smith"), 0);
  ASSERT_EQ(read(&r_), 0);
  set("Smythe", "Oslo", 10, "new notes");
  cb_.rectag = 9;
  ASSERT_EQ(dupdate(&cb_, fields_), 0);
  EXPECT_EQ(+cb_.curid, 1);
  EXPECT_EQ(+cb_.refind, 0u);
  EXPECT_EQ(find_name("Smith"), TVX_E_FAIL);
  ASSERT_EQ(find_name("SMYTHE"), 0);
  ASSERT_EQ(read(&r_), 0);
  EXPECT_STREQ(r_.notes, "new notes");
  EXPECT_EQ(+cb_.rectag, 9);
  EXPECT_EQ(ids_of(1), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(ids_of(2), (std::vector<uint32_t>{1, 2}));
  // A change to a unique key that exists: -1, and the record and every key
  // stay as they were.
  set("Smythe", "Paris", 20, "newer");
  EXPECT_EQ(dupdate(&cb_, fields_), TVX_E_FAIL);
  ASSERT_EQ(read(&r_), 0);
  EXPECT_STREQ(r_.city, "Oslo");
  EXPECT_STREQ(r_.notes, "new notes");
  ASSERT_EQ(find_number(10), 0);
  EXPECT_EQ(+cb_.curid, 1);
  std::string city = "Paris";
  EXPECT_EQ(cidfind(&cb_, 2, city.data(), TVX_KEY_STRING, 1), TVX_E_FAIL);
  EXPECT_EQ(ids_of(4).size(), 2u);
  // No current record, or one that is gone.
  cb_.curid = -1;
  EXPECT_EQ(dupdate(&cb_, fields_), TVX_E_NOCURRENT);
  EXPECT_EQ(ddelete(&cb_, fields_), TVX_E_NOCURRENT);
  cb_.curid = 77;
  EXPECT_EQ(dupdate(&cb_, fields_), TVX_E_RECID);
  EXPECT_EQ(+cb_.refind, 0u);
  cb_.curid = 77;
  EXPECT_EQ(ddelete(&cb_, fields_), TVX_E_RECID);
  EXPECT_EQ(+cb_.curid, -1);
}

TEST_F(Records, DeleteRemovesTheRecordAndEveryKey) {
  create();
  ASSERT_EQ(add("Smith", "Oslo", 10), 0);
  ASSERT_EQ(add("Jones", "Oslo", 20), 0);
  ASSERT_EQ(find_name("smith"), 0);
  cb_.lockedid = 1;
  ASSERT_EQ(ddelete(&cb_, fields_), 0);
  EXPECT_EQ(+cb_.curid, -1);
  EXPECT_EQ(+cb_.lockedid, -1);
  EXPECT_EQ(+cb_.refind, 0u);
  EXPECT_EQ(+cb_.ndxflag[49], 'U');
  for (int ndx : {1, 2, 3, 4, 5, 49}) EXPECT_EQ(ids_of(ndx), (std::vector<uint32_t>{2})) << ndx;
  EXPECT_EQ(+cb_.reccount, 1u);
}

// A dupdate or ddelete right after the lookup and read of its record finds
// the record and its keys where the lookup left them, unless something in
// between moved them or the index's positions: each case gives the same
// file, byte for byte, as the same calls with the file reopened (no
// positions) before the change.
TEST_F(Records, AChangeAfterALookupGivesTheFileAFreshLookupGives) {
  struct Between {
    const char* what;
    void (*run)(Records* t);
  };
  static const Between kCases[] = {
      {"nothing", [](Records*) {}},
      {"a neighbour deleted",
       [](Records* t) {
         ASSERT_EQ(t->find_number(1004), 0);
         ASSERT_EQ(ddelete(&t->cb_, t->fields_), 0);
       }},
      {"records added until leaves split",
       [](Records* t) {
         for (int i = 0; i < 40; i++)
           ASSERT_EQ(t->add("Extra" + std::to_string(i), "Rome", 2000 + i, std::string(300, 'x')), 0);
       }},
      {"a step in index 49",
       [](Records* t) {
         char key[1] = {0};
         ASSERT_EQ(cnext(&t->cb_, 49, key, 0), 0);
       }},
      {"another record read",
       [](Records* t) {
         ASSERT_EQ(t->find_number(1007), 0);
         ASSERT_EQ(t->read(&t->r_), 0);
       }},
  };
  for (const bool update : {false, true}) {
    for (const Between& b : kCases) {
      const std::string what = std::string(update ? "update, " : "delete, ") + b.what;
      std::vector<uint8_t> files[2];
      for (int fresh = 0; fresh < 2; fresh++) {
        create();
        for (int i = 0; i < 12; i++)
          ASSERT_EQ(add("Name" + std::to_string(i), "Oslo", 1000 + i, std::string(150, 'n')), 0);
        if (!fresh) reopen();
        ASSERT_EQ(find_number(1005), 0);
        ASSERT_EQ(read(&r_), 0);
        b.run(this);
        if (fresh) reopen();
        // The record to change becomes current again, as a caller would make
        // it (cidfind of 1005 or dgetid).
        cb_.curid = 6;
        if (update) {
          std::memcpy(&c_, &r_, sizeof c_);
          set_photo({});
          set("Name5", "Bergen", 1105, "changed");
          ASSERT_EQ(dupdate(&cb_, fields_), 0) << what;
          ASSERT_EQ(find_number(1105), 0) << what;
          ASSERT_EQ(read(&r_), 0);
          EXPECT_STREQ(r_.city, "Bergen") << what;
          EXPECT_STREQ(r_.notes, "changed") << what;
        } else {
          ASSERT_EQ(ddelete(&cb_, fields_), 0) << what;
          EXPECT_TRUE(stored(6).empty()) << what;
          EXPECT_EQ(find_name("Name5"), TVX_E_FAIL) << what;
        }
        EXPECT_EQ(find_number(1005), TVX_E_FAIL) << what;
        ASSERT_EQ(mclose(&cb_), 0);
        std::ifstream in(path_, std::ios::binary);
        files[fresh].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      EXPECT_EQ(files[0], files[1]) << what;
    }
  }
}

// Every write of a dupdate that changes keys fails in turn: the call
// either succeeds whole or leaves the record and its keys as they were.
TEST_F(Records, AFailedUpdateTakesItsKeyChangesBack) {
  FaultEnv fault;
  ScopedEnv use(&fault);
  create();
  ASSERT_EQ(add("Smith", "Oslo", 10, "old"), 0);
  ASSERT_EQ(add("Jones", "Rome", 20), 0);
  bool failed_once = false;
  bool is_new = false;
  for (int n = 1; n < 40; n++) {
    cb_.curid = 1;
    // Each round changes the name, the city and the unique number back and
    // forth.
    set(is_new ? "Smith" : "Smythe", is_new ? "Oslo" : "Paris", is_new ? 10 : 11, is_new ? "old" : "new");
    fault.fail_at(EnvOp::kWrite, n);
    const int rc = dupdate(&cb_, fields_);
    fault.clear_faults();
    if (rc == 0)
      is_new = !is_new;
    else
      failed_once = true;
    cb_.curid = 1;
    ASSERT_EQ(read(&r_), 0) << n;
    EXPECT_STREQ(r_.name, is_new ? "Smythe" : "Smith") << n;
    EXPECT_EQ(find_name(is_new ? "Smythe" : "Smith"), 0) << n << " rc " << rc;
    EXPECT_EQ(+cb_.curid, 1);
    EXPECT_EQ(find_name(is_new ? "Smith" : "Smythe"), TVX_E_FAIL) << n;
    EXPECT_EQ(find_number(is_new ? 11 : 10), 0) << n;
    EXPECT_EQ(find_number(is_new ? 10 : 11), TVX_E_FAIL) << n;
    EXPECT_EQ(ids_of(2).size(), 2u) << n;
    EXPECT_EQ(ids_of(4).size(), 2u) << n;
  }
  EXPECT_TRUE(failed_once);
}

// Every write of a dadd and of a ddelete fails in turn (the count's header
// write, written at once under the exclusive default policy 3, included):
// the call either succeeds whole or leaves nothing of itself behind.
TEST_F(Records, AFailedAddOrDeleteLeavesNothingOfItselfBehind) {
  auto sorted_ids = [this](int ndx) {
    std::vector<uint32_t> v = ids_of(ndx);
    std::sort(v.begin(), v.end());
    return v;
  };
  FaultEnv fault;
  ScopedEnv use(&fault);
  create();
  cb_.reuseids = 0;  // each add takes a fresh id
  ASSERT_EQ(add("Smith", "Oslo", 10), 0);
  int failed = 0;
  for (int n = 1; n < 30; n++) {
    const uint32_t count = cb_.reccount;
    const uint32_t id = cb_.nextrec;
    fault.fail_at(EnvOp::kWrite, n);
    const int rc = add("Jones", "Rome", 20);
    fault.clear_faults();
    const bool stored = rc == 0;
    failed += !stored;
    EXPECT_EQ(+cb_.reccount, count + (stored ? 1 : 0)) << n;
    const std::vector<uint32_t> with = {1, id};
    for (int ndx : {1, 2, 3, 4, 49})
      EXPECT_EQ(sorted_ids(ndx), stored ? with : std::vector<uint32_t>{1}) << n << " " << ndx;
    if (!stored) continue;
    cb_.curid = static_cast<int32_t>(id);
    fault.fail_at(EnvOp::kWrite, n);
    const int del = ddelete(&cb_, fields_);
    fault.clear_faults();
    failed += del != 0;
    EXPECT_EQ(+cb_.reccount, count + (del == 0 ? 0 : 1)) << n;
    for (int ndx : {1, 2, 3, 4, 49})
      EXPECT_EQ(sorted_ids(ndx), del == 0 ? std::vector<uint32_t>{1} : with) << n << " " << ndx;
    if (del != 0) {
      cb_.curid = static_cast<int32_t>(id);
      ASSERT_EQ(ddelete(&cb_, fields_), 0);
    }
  }
  EXPECT_GT(failed, 5);
}

// In a shared file a change of the current record needs its lock (the
// stand-in lock of this block), unless `nolockchk` is set.
TEST_F(Records, SharedFileChangesNeedTheRecordLockOrNolockchk) {
  create('S');
  ASSERT_EQ(add("Smith", "Oslo", 10), 0);
  ASSERT_EQ(add("Jones", "Rome", 20), 0);
  ASSERT_EQ(find_name("smith"), 0);
  set("Smythe", "Oslo", 10);
  EXPECT_EQ(dupdate(&cb_, fields_), TVX_E_NOTLOCKED);
  EXPECT_EQ(ddelete(&cb_, fields_), TVX_E_NOTLOCKED);
  EXPECT_EQ(+cb_.curid, 1);
  EXPECT_EQ(+cb_.refind, 0u);
  EXPECT_EQ(find_name("Smythe"), TVX_E_FAIL);
  // Locked by this block (index 49's position on the record).
  ASSERT_EQ(find_name("smith"), 0);
  char empty[1] = {0};
  ASSERT_EQ(cfind(&cb_, 49, empty, 1, nullptr, 0), 0);
  ASSERT_EQ(take_record_lock(&cb_, 49), 0);
  cb_.lockedid = 1;
  ASSERT_EQ(dupdate(&cb_, fields_), 0);
  ASSERT_EQ(find_name("Smythe"), 0);
  // nolockchk: no lock needed.
  cb_.nolockchk = 1;
  ASSERT_EQ(find_name("jones"), 0);
  ASSERT_EQ(ddelete(&cb_, fields_), 0);
  EXPECT_EQ(find_name("jones"), TVX_E_FAIL);
  EXPECT_EQ(ids_of(49), (std::vector<uint32_t>{1}));
}

// The data-record lock of this block stays its own while lookups go to
// other records (dgetid moves index 49's position and keeps the lock), and
// a step on index 49 gives it up before its read access.
TEST_F(Records, TheRecordLockFollowsTheRecordNotTheIndexPosition) {
  create('S');
  ASSERT_EQ(add("Smith", "Oslo", 10), 0);
  ASSERT_EQ(add("Jones", "Rome", 20), 0);
  ASSERT_EQ(find_name("smith"), 0);
  ASSERT_EQ(msetrec(&cb_), 0);
  ASSERT_EQ(find_name("jones"), 0);
  ASSERT_EQ(dgetid(&cb_), 0);
  EXPECT_EQ(mtstrec(&cb_), TVX_E_FREE);
  ASSERT_EQ(find_name("smith"), 0);
  EXPECT_EQ(mtstrec(&cb_), TVX_E_HELDBYME);
  ASSERT_EQ(dgetid(&cb_), 0);
  ASSERT_EQ(find_name("smith"), 0);
  set("Smythe", "Oslo", 10);
  EXPECT_EQ(dupdate(&cb_, fields_), 0);
  EXPECT_EQ(+cb_.lockedid, 1);
  EXPECT_EQ(dseq(&cb_, 49, 3), 0);
  EXPECT_EQ(+cb_.lockedid, -1);
  EXPECT_EQ(cb_.ndxflag[49], 'U');
  ASSERT_EQ(find_name("smythe"), 0);
  EXPECT_EQ(mtstrec(&cb_), TVX_E_FREE);
}

// A lock that an add on index 49 gave up leaves only `lockedid` behind:
// reading another record forgets it, even while index 49's position
// stands on a record another opener holds.
TEST_F(Records, AForgottenLockIsNoFailureOfTheNextRead) {
  create('S');
  ASSERT_EQ(add("Smith", "Oslo", 10), 0);
  ASSERT_EQ(add("Jones", "Rome", 20), 0);
  static uint8_t other_buf[kRecBuf];
  ControlBlock other;
  std::memset(&other, 0, sizeof other);
  ASSERT_EQ(dbopen(&other, path_.c_str(), other_buf, kRecBuf, 'S', TVX_ACCESS_READWRITE, keys()), 0);
  ASSERT_EQ(cidfind(&other, 1, const_cast<char*>("jones"), TVX_KEY_ISTRING, 1), 0);
  ASSERT_EQ(msetrec(&other), 0);
  ASSERT_EQ(find_name("smith"), 0);
  ASSERT_EQ(msetrec(&cb_), 0);
  ASSERT_EQ(add("Brown", "Bonn", 30), 0);  // gives the lock on Smith up
  EXPECT_EQ(cb_.ndxflag[49], 'U');
  ASSERT_EQ(find_name("jones"), 0);
  ASSERT_EQ(dgetid(&cb_), 0);  // index 49 on Jones, whose lock is the other's
  ASSERT_EQ(find_name("brown"), 0);
  Contact got;
  EXPECT_EQ(read(&got), 0);
  EXPECT_STREQ(got.name, "Brown");
  EXPECT_EQ(+cb_.lockedid, -1);
  EXPECT_EQ(dmclose(&other), 0);
}

}  // namespace
}  // namespace tvx::test
