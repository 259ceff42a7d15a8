// counter_records.h - the data file of the record tests between processes
// (record_process_test.cc and the helper program's jobs in
// record_child.cc): records of a name (index 1, unique string key) and a
// count (not indexed).
#ifndef TVX_TESTS_DATAFILE_COUNTER_RECORDS_H
#define TVX_TESTS_DATAFILE_COUNTER_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "datafile/field_desc.h"
#include "tarvex.h"

namespace tvx::test {

// The variables of one record and the field list over them.
struct CounterRecord {
  char name[20] = {};
  int32_t count = 0;
  TvxField list[3];

  CounterRecord() {
    list[0] = field('S', TVX_KEY_STRING, 'U', sizeof name, 1, name);
    list[1] = field('L', 'N', 'N', 4, 0, &count);
    list[2] = end_field();
  }
  CounterRecord(const CounterRecord&) = delete;
  CounterRecord& operator=(const CounterRecord&) = delete;

  void set(const std::string& n, int32_t c) {
    std::snprintf(name, sizeof name, "%s", n.c_str());
    count = c;
  }
  // cidfind on the name, mode 1.
  int find(ControlBlock* cb, const std::string& n) {
    char key[sizeof name] = {};
    std::snprintf(key, sizeof key, "%s", n.c_str());
    return cidfind(cb, 1, key, TVX_KEY_STRING, 1);
  }

  static const TvxKeyDesc* keys() {
    static const TvxKeyDesc kd[] = {{1, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};
    return kd;
  }
  static constexpr int kRecBuf = 256;
};

// The name of counter i of the stress test.
inline std::string counter_name(int i) { return "c" + std::to_string(i); }

}  // namespace tvx::test

#endif  // TVX_TESTS_DATAFILE_COUNTER_RECORDS_H
