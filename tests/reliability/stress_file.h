// stress_file.h - the shared file of the multi-process stress test
// (stress_test.cc) and the side file each of its workers (stress_child.cc)
// keeps of what it did.
//
// The file (write policy 4, opened shared) holds
//   * counter entries "c0" .. in index 1 (string keys, record value i),
//     each a u32 that read-modify-write updates raise by 1 under the
//     entry's record lock (msetlock, cgetcur, csave, mclrlock);
//   * counter records "r0" .. of the data file (name in index 1, unique;
//     count not indexed), raised under the data-record lock (cidfind,
//     msetrec, cidread, dupdate, mclrrec);
//   * inserted entries of index 2 (32-bit keys worker * 1,000,000 + n,
//     record value the worker), some deleted again by their worker.
//
// Side file: one line per step, appended and flushed before the next
// call, so that it survives a kill:
//   "<op> <kind> <phase> <arg> <rc>"
//   op     the operation's number in the worker's run
//   kind   C counter entry, R counter record, I insert, D delete, Q reads,
//          '-' the end of the operation
//   phase  b the changing call is about to be made, w its write bracket
//          is open (inserts, deletes), a it was acknowledged (0), f it
//          failed (rc), e end of the operation
//   arg    the counter or the key
// A 'b' without its 'a' is a change in flight: it may or may not be in
// the file.
#ifndef TVX_TESTS_RELIABILITY_STRESS_FILE_H
#define TVX_TESTS_RELIABILITY_STRESS_FILE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "datafile/counter_records.h"
#include "tarvex.h"

namespace tvx::test::stress {

constexpr int kCounters = 6;     // counter entries c0..c5
constexpr int kRecords = 6;      // counter records r0..r5
constexpr int kInsertIndex = 2;  // 32-bit keys
constexpr int32_t kKeysPerWorker = 1000000;

// Key types of the file: index 1 strings, index 2 32-bit integers.
inline const TvxKeyDesc* keys() {
  static const TvxKeyDesc kd[] = {{1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
  return kd;
}

inline std::string counter_key(int i) { return "c" + std::to_string(i); }
inline std::string record_name(int i) { return "r" + std::to_string(i); }

// The data of an inserted entry: its key, repeated, so a wrong one shows.
inline std::string insert_data(int32_t key) {
  std::string d;
  for (int i = 0; i < 4; ++i) d.append(reinterpret_cast<const char*>(&key), 4);
  return d;
}

// Counter records: the data file of the record tests between processes.
using tvx::test::CounterRecord;

// What one side file says.
struct SideLog {
  int last_op = -1;                       // the highest operation begun
  int inserts_begun = 0;                  // insert keys used (acknowledged or not)
  std::map<int, int> counter_acks, counter_flight;  // per counter entry
  std::map<int, int> record_acks, record_flight;    // per counter record
  std::set<int32_t> inserted, insert_flight;        // acknowledged / in flight
  std::set<int32_t> deleted, delete_flight;
  std::map<std::string, int> failures;    // "kind rc" -> count
  int reads = 0;

  // Keys this worker may delete: inserted, no delete begun.
  std::set<int32_t> live() const {
    std::set<int32_t> out;
    for (int32_t k : inserted)
      if (!deleted.count(k) && !delete_flight.count(k)) out.insert(k);
    return out;
  }
};

inline SideLog read_side_log(const std::string& path) {
  SideLog s;
  std::ifstream in(path);
  std::string line;
  // Begun changes still waiting for their acknowledgement.
  std::map<char, std::multiset<long long>> open;
  while (std::getline(in, line)) {
    int op = 0, rc = 0;
    char kind = 0, phase = 0;
    long long arg = 0;
    if (std::sscanf(line.c_str(), "%d %c %c %lld %d", &op, &kind, &phase, &arg, &rc) != 5) continue;  // torn
    if (op > s.last_op) s.last_op = op;
    if (phase == 'b') {
      open[kind].insert(arg);
      if (kind == 'I') ++s.inserts_begun;
    } else if (phase == 'a' || phase == 'f') {
      auto& o = open[kind];
      if (o.count(arg)) o.erase(o.find(arg));
      if (phase == 'f') {
        ++s.failures[std::string(1, kind) + " " + std::to_string(rc)];
        // A failed change may still have reached the file.
        if (kind == 'C') ++s.counter_flight[static_cast<int>(arg)];
        if (kind == 'R') ++s.record_flight[static_cast<int>(arg)];
        if (kind == 'I') s.insert_flight.insert(static_cast<int32_t>(arg));
        if (kind == 'D') s.delete_flight.insert(static_cast<int32_t>(arg));
        continue;
      }
      if (kind == 'C') ++s.counter_acks[static_cast<int>(arg)];
      if (kind == 'R') ++s.record_acks[static_cast<int>(arg)];
      if (kind == 'I') s.inserted.insert(static_cast<int32_t>(arg));
      if (kind == 'D') s.deleted.insert(static_cast<int32_t>(arg));
      if (kind == 'Q') ++s.reads;
    }
  }
  // What was begun and never answered: the call a kill cut off.
  for (const auto& [kind, args] : open)
    for (long long arg : args) {
      if (kind == 'C') ++s.counter_flight[static_cast<int>(arg)];
      if (kind == 'R') ++s.record_flight[static_cast<int>(arg)];
      if (kind == 'I') s.insert_flight.insert(static_cast<int32_t>(arg));
      if (kind == 'D') s.delete_flight.insert(static_cast<int32_t>(arg));
    }
  return s;
}

}  // namespace tvx::test::stress

#endif  // TVX_TESTS_RELIABILITY_STRESS_FILE_H
