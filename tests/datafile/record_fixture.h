// record_fixture.h - a data file of contact records for the record tests.
//
// The field list (field numbers in brackets):
//   [0] name   S40  index 1, key type 1 (case-insensitive), duplicates
//   [1] city   S30  index 2, key type 0, duplicates
//   [2] number L    index 3, key type 5, unique
//   [3] cc     X    index 4, compound (city cut to 6, number), duplicates
//   [4] notes  S    not indexed, 31232 bytes
//   [5] photo  B    not indexed, up to 20000 bytes (length in/out)
//   [6] score  D    not indexed        [7] ratio F   not indexed
//   [8] flags  U    not indexed        [9] level H   index 5, key type 4, duplicates
//   [10] delta I    not indexed        [11] six  M   not indexed
#ifndef TVX_TESTS_DATAFILE_RECORD_FIXTURE_H
#define TVX_TESTS_DATAFILE_RECORD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/field_desc.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {

struct Contact {
  char name[40];
  char city[30];
  int32_t number;
  char notes[31232];
  uint8_t photo[20000];
  double score;
  float ratio;
  uint16_t flags;
  int16_t level;
  int16_t delta;
  uint8_t six[6];
};

class RecordFile : public ::testing::Test {
 public:
  static constexpr int kRecBuf = 60000;

  void SetUp() override {
    std::memset(&cb_, 0, sizeof cb_);
    std::memset(&c_, 0, sizeof c_);
    path_ = dir_.file("contacts.wdb");
    build_list(&c_, fields_);
  }
  void TearDown() override {
    if (cb_.openstate == 'O') mclose(&cb_);
  }

  // The list over the variables of `c` (13 descriptors with the end).
  void build_list(Contact* c, TvxField* f) {
    int i = 0;
    f[i++] = field('S', TVX_KEY_ISTRING, 'D', sizeof c->name, 1, c->name);
    f[i++] = field('S', TVX_KEY_STRING, 'D', sizeof c->city, 2, c->city);
    f[i++] = field('L', TVX_KEY_LONG, 'U', 4, 3, &c->number);
    f[i++] = field('X', TVX_KEY_COMPOUND, 'D', 0, 4, nullptr);
    f[i++] = field('S', 'N', 'N', sizeof c->notes, 0, c->notes);
    f[i++] = field('B', 'N', 'N', 0, 0, c->photo);
    f[i++] = field('D', 'N', 'N', 8, 0, &c->score);
    f[i++] = field('F', 'N', 'N', 4, 0, &c->ratio);
    f[i++] = field('U', 'N', 'N', 2, 0, &c->flags);
    f[i++] = field('H', TVX_KEY_SHORT, 'D', 2, 5, &c->level);
    f[i++] = field('I', 'N', 'N', 2, 0, &c->delta);
    f[i++] = field('M', 'N', 'N', 6, 0, c->six);
    f[i++] = end_field();
  }
  static const TvxKeyDesc* keys() {
    static const TvxSegment seg[] = {{TVX_KEY_STRING, 1, 6, 0, {}}, {TVX_KEY_LONG, 2, 0, 0, {}},
                                     {TVX_KEY_END_SEGMENTS, 0, 0, 0, {}}};
    static const TvxKeyDesc kd[] = {{1, TVX_KEY_ISTRING, nullptr},
                                    {2, TVX_KEY_STRING, nullptr},
                                    {3, TVX_KEY_LONG, nullptr},
                                    {4, TVX_KEY_COMPOUND, seg},
                                    {5, TVX_KEY_SHORT, nullptr},
                                    {0, 0, nullptr}};
    return kd;
  }

  void create(char mode = 'E', int order = TVX_ORDER_HOST) {
    ciunlink(path_.c_str());
    ASSERT_EQ(dbcreate(&cb_, path_.c_str(), recbuf_, kRecBuf, mode, order, keys()), 0);
  }
  void reopen(char mode = 'E') {
    ASSERT_EQ(dmclose(&cb_), 0);
    ASSERT_EQ(dbopen(&cb_, path_.c_str(), recbuf_, kRecBuf, mode, TVX_ACCESS_READWRITE, keys()), 0);
  }

  // Fills the variables; the rest stay as they were.
  void set(const std::string& name, const std::string& city, int32_t number, const std::string& notes = "") {
    std::snprintf(c_.name, sizeof c_.name, "%s", name.c_str());
    std::snprintf(c_.city, sizeof c_.city, "%s", city.c_str());
    c_.number = number;
    std::snprintf(c_.notes, sizeof c_.notes, "%s", notes.c_str());
  }
  void set_photo(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) std::memcpy(c_.photo, bytes.data(), bytes.size());
    fields_[5].length = static_cast<int16_t>(bytes.size());
  }
  int add(const std::string& name, const std::string& city, int32_t number, const std::string& notes = "") {
    set(name, city, number, notes);
    return dadd(&cb_, fields_);
  }
  // Reads the current record into `out` through a list of its own.
  int read(Contact* out, int photo_room = sizeof(Contact::photo)) {
    std::memset(out, 0x5A, sizeof *out);
    build_list(out, read_fields_);
    read_fields_[5].length = static_cast<int16_t>(photo_room);
    return cidread(&cb_, read_fields_);
  }
  int find_name(const std::string& name, int mode = 1) {
    return cidfind(&cb_, 1, const_cast<char*>(name.c_str()), TVX_KEY_ISTRING, mode);
  }
  int find_number(int32_t number, int mode = 1) { return cidfind(&cb_, 3, &number, TVX_KEY_LONG, mode); }
  // Entries of index `ndx` (its record values, in order).
  std::vector<uint32_t> ids_of(int ndx) {
    std::vector<uint32_t> out;
    for (int rc = cfirst(&cb_, ndx, nullptr, 0); rc == 0; rc = cnext(&cb_, ndx, nullptr, 0)) out.push_back(+cb_.rcval);
    return out;
  }
  // The stored bytes of record `id`.
  std::vector<uint8_t> stored(uint32_t id) {
    static uint8_t buf[kRecBuf];
    char empty[1] = {0};
    if (cfind(&cb_, 49, empty, id, buf, sizeof buf) != 0) return {};
    return std::vector<uint8_t>(buf, buf + cb_.datalen);
  }
  // Stores `bytes` as record `id` directly in index 49 (a damaged record).
  int put_stored(uint32_t id, const std::vector<uint8_t>& bytes) {
    char empty[1] = {0};
    cdelete(&cb_, 49, empty, id);
    return cdupadd(&cb_, 49, empty, id, bytes.data(), static_cast<int>(bytes.size()));
  }

  TempDir dir_;
  std::string path_;
  ControlBlock cb_;
  Contact c_;
  Contact r_;
  TvxField fields_[13];
  TvxField read_fields_[13];
  uint8_t recbuf_[kRecBuf];
};

}  // namespace tvx::test

#endif  // TVX_TESTS_DATAFILE_RECORD_FIXTURE_H
