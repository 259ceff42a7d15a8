// rows.h - a small data file for the rebuild tests: records of a name
// (index 1, duplicates), a unique number (index 2) and an unindexed note,
// record i with name "name-00i" and number 10 i.
#ifndef TVX_TESTS_MAINT_ROWS_H
#define TVX_TESTS_MAINT_ROWS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "datafile/field_desc.h"
#include "tarvex.h"

namespace tvx::test {

// A record file of one string key, one unique integer key and an unindexed
// note.
struct Row {
  char name[24];
  int32_t number;
  char note[40];
};
inline const TvxKeyDesc kRowKeys[] = {{1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
inline void row_fields(Row* r, TvxField* f) {
  f[0] = field('S', TVX_KEY_STRING, 'D', sizeof r->name, 1, r->name);
  f[1] = field('L', TVX_KEY_LONG, 'U', 4, 2, &r->number);
  f[2] = field('S', 'N', 'N', sizeof r->note, 0, r->note);
  f[3] = end_field();
}
// Makes `n` records (ids 1..n), deletes those of `deleted`, closes.
inline void make_rows(const std::string& name, int order, int n, const std::vector<int>& deleted) {
  ControlBlock cb{};
  static uint8_t recbuf[4096];
  ciunlink(name.c_str());
  ASSERT_EQ(dbcreate(&cb, name.c_str(), recbuf, sizeof recbuf, 'E', order, kRowKeys), 0);
  cb.reuseids = 1;
  Row r{};
  TvxField f[4];
  row_fields(&r, f);
  for (int i = 1; i <= n; i++) {
    std::snprintf(r.name, sizeof r.name, "name-%03d", i);
    r.number = i * 10;
    std::snprintf(r.note, sizeof r.note, "note %d", i);
    ASSERT_EQ(dadd(&cb, f), 0);
  }
  for (const int id : deleted) {
    cb.curid = id;
    ASSERT_EQ(ddelete(&cb, f), 0) << id;
  }
  ASSERT_EQ(dmclose(&cb), 0);
}
// Every record of ids 1..n but `deleted` reads back by its id.
inline void expect_rows(const std::string& name, int n, const std::vector<int>& deleted) {
  ControlBlock cb{};
  static uint8_t recbuf[4096];
  ASSERT_EQ(dbopen(&cb, name.c_str(), recbuf, sizeof recbuf, 'E', TVX_ACCESS_READWRITE, kRowKeys), 0);
  Row r{};
  TvxField f[4];
  row_fields(&r, f);
  for (int i = 1; i <= n; i++) {
    const bool gone = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
    cb.curid = i;
    ASSERT_EQ(cidread(&cb, f), gone ? TVX_E_FAIL : 0) << i;
    if (gone) continue;
    EXPECT_EQ(std::string(r.name), "name-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i));
    EXPECT_EQ(r.number, i * 10);
  }
  ASSERT_EQ(cgetcnt(&cb), 0);
  EXPECT_EQ(+cb.rcval, static_cast<uint32_t>(n - static_cast<int>(deleted.size())));
  ASSERT_EQ(dmclose(&cb), 0);
}

}  // namespace tvx::test

#endif  // TVX_TESTS_MAINT_ROWS_H
