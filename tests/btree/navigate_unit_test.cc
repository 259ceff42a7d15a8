// Finding and stepping: find results across index boundaries, steps that
// never leave their index, whole and truncated data.
#include "btree/btree_unit_fixture.h"

namespace tvx::test {
namespace {

// Runs lookups and steps against a small fixed file that decides the expected values: index 1
// holds keys 10, 20 and 20 with record values 0, 1 and 3, index 3 holds key 5, and index 2 stays
// empty between them. SetUp writes these records before each test. The tests take a position with
// a find, cfirst or clast, step with cnext and cprev, and read the outcome from the shared cb_ and
// buf_, so a check has to follow the call it judges.
class Navigate : public TreeFile {
 protected:
  void SetUp() override {
    open_file();
    ASSERT_EQ(add(1, 10, 0, "ten"), 0);
    ASSERT_EQ(add(1, 20, 1, "twenty-1"), 0);
    ASSERT_EQ(add(1, 20, 3, "twenty-3"), 0);
    ASSERT_EQ(add(3, 5, 0, "five"), 0);
  }
};

// rc grades the match: 0 is exact, 1 the same key with a higher record value, 2 a higher key, -1
// nothing further in this index. So 20/2 lands on 20/3 with 1, and 15/0 on 20/1 with 2.
struct FindCase {
  int ndx;
  int32_t key;
  uint32_t rcval;
  int rc;
  int32_t at_key;  // key of the current entry when rc >= 0
  const char* data;
};

TEST_F(Navigate, FindResultsAcrossIndexBoundaries) {
  const FindCase cases[] = {
      {1, 10, 0, 0, 10, "ten"},      {1, 20, 0, 1, 20, "twenty-1"}, {1, 20, 2, 1, 20, "twenty-3"},
      {1, 15, 0, 2, 20, "twenty-1"}, {1, 5, 0, 2, 10, "ten"},       {1, 25, 0, -1, 0, ""},
      {1, 20, 4, -1, 0, ""},         {3, 6, 0, -1, 0, ""},          {3, -100, 0, 2, 5, "five"},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ndx << "/" << c.key << "/" << c.rcval);
    ASSERT_EQ(find(c.ndx, c.key, c.rcval), c.rc);
    if (c.rc >= 0) {
      EXPECT_EQ(key_now(), c.at_key);
      EXPECT_EQ(data_now(), c.data);
    } else {
      // A find that fails must also leave no current entry behind.
      EXPECT_EQ(+cb_.datalen, 0);
      EXPECT_EQ(cgetcur(&cb_, c.ndx, buf_, sizeof buf_), TVX_E_FAIL);
    }
  }
}

TEST_F(Navigate, StepsNeverLeaveTheIndex) {
  ASSERT_EQ(find(1, 20, 3), 0);
  // The failed step parks the position behind the last entry, which is why cprev then returns 20/3
  // itself and not 20/1.
  EXPECT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), TVX_E_FAIL);  // index 3 follows
  ASSERT_EQ(cprev(&cb_, 1, buf_, sizeof buf_), 0);           // back on the last entry
  EXPECT_EQ(+cb_.rcval, 3u);
  ASSERT_EQ(find(3, 5), 0);
  EXPECT_EQ(cprev(&cb_, 3, buf_, sizeof buf_), TVX_E_FAIL);  // index 1 precedes
  ASSERT_EQ(cnext(&cb_, 3, buf_, sizeof buf_), 0);           // and the first entry again
  EXPECT_EQ(key_now(), 5);
  EXPECT_EQ(cfirst(&cb_, 2, buf_, sizeof buf_), TVX_E_FAIL);  // empty index between
  EXPECT_EQ(clast(&cb_, 2, buf_, sizeof buf_), TVX_E_FAIL);
  ASSERT_EQ(clast(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(+cb_.rcval, 3u);
}

TEST_F(Navigate, NextOnAFreshIndexIsFirst) {
  reopen();
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 10);
  EXPECT_EQ(cprev(&cb_, 1, buf_, sizeof buf_), TVX_E_FAIL);
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 10);
  EXPECT_EQ(fgetndenum(&cb_, 2), -1);  // never touched
}

TEST_F(Navigate, LongDataIsWholeOrTruncatedWithItsLength) {
  std::string big(1000, ' ');
  // With a four-byte key a full fragment holds 244 - 4 = 240 bytes, no multiple of 26, so
  // neighbouring fragments start on different letters and a swapped one would show.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(add(1, 15, 0, big), 0);
  ASSERT_EQ(find(1, 15), 0);
  EXPECT_EQ(data_now(), big);
  int32_t k15 = 15;
  // A short buffer is no error: the call returns 0 and only retlen tells that more data exists.
  ASSERT_EQ(cfind(&cb_, 1, &k15, 0, buf_, 10), 0);
  EXPECT_EQ(+cb_.datalen, 10);
  EXPECT_EQ(+cb_.retlen, 1000u);
  EXPECT_EQ(std::string(buf_, 10), big.substr(0, 10));
  // Steps move over all fragments at once.
  ASSERT_EQ(cnext(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 20);
  ASSERT_EQ(cprev(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 15);
  EXPECT_EQ(data_now(), big);
  ASSERT_EQ(cprev(&cb_, 1, buf_, sizeof buf_), 0);
  EXPECT_EQ(key_now(), 10);
}

TEST_F(Navigate, ArgumentsAreChecked) {
  int32_t k1 = 1;
  // Index numbers run from 1 to 50, so 0 and 51 are the nearest values outside.
  EXPECT_EQ(cfind(&cb_, 0, &k1, 0, nullptr, 0), TVX_E_RANGE);
  EXPECT_EQ(cnext(&cb_, 51, nullptr, 0), TVX_E_RANGE);
  ControlBlock zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(cnext(&zero, 1, nullptr, 0), TVX_E_NOTOPEN);
  EXPECT_EQ(+zero.status, 0);
}

}  // namespace
}  // namespace tvx::test
