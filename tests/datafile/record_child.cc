// record_child.cc - jobs of the second processes in the record tests
// between processes (record_process_test.cc), on a data file of counter
// records (counter_records.h).
//
//   rec_script <file> <ops...>
//     Opens <file> shared for reading and writing and runs the ops in
//     order; each op is words joined by ':' (a path is one word).  An op
//     whose result differs from the expected one (its last word) gives
//     exit 10 + the op's number (stderr says what came):
//       find:NAME:EXP      cidfind on the name
//       setrec|tstrec|clrrec:EXP   msetrec / mtstrec / mclrrec
//       read:COUNT:EXP     cidread; with 0 the count read must be COUNT
//       update:NAME:COUNT:EXP   dupdate of the current record to that
//                          name and count
//       delete:EXP         ddelete of the current record
//       nolockchk:0|1      sets `nolockchk`
//       touch:PATH, wait:PATH
//       hang               waits until killed
//     Exit 0 when every op gave what it expected; 3 the open failed.
//
//   rec_stress <file> <updates> <counters> <seed>
//     <updates> read-modify-write updates of random counter records
//     "c<i>": cidfind, msetrec (-104 is waited out), cidread, the count
//     raised by 1, dupdate, mclrrec.  Exit 0; 3 the open failed; 4 a call
//     failed (stderr says which).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datafile/counter_records.h"
#include "support/child.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

struct OpenFile {
  ControlBlock cb;
  uint8_t recbuf[CounterRecord::kRecBuf];
  OpenFile() { std::memset(&cb, 0, sizeof cb); }
  ~OpenFile() {
    if (cb.openstate == 'O') dmclose(&cb);
  }
  int open(const char* file) {
    return dbopen(&cb, file, recbuf, sizeof recbuf, 'S', TVX_ACCESS_READWRITE, CounterRecord::keys());
  }
};

// Runs one op: its result, or 0 for the ops without one (`*checked` false).
int run_op(ControlBlock* cb, CounterRecord& rec, const std::vector<std::string>& w, bool* checked) {
  *checked = true;
  const std::string& op = w[0];
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  auto num = [&](size_t i) { return static_cast<int>(std::strtol(arg(i).c_str(), nullptr, 10)); };
  if (op == "find") return rec.find(cb, arg(1));
  if (op == "setrec") return msetrec(cb);
  if (op == "tstrec") return mtstrec(cb);
  if (op == "clrrec") return mclrrec(cb);
  if (op == "read") {
    rec.count = -1;
    const int rc = cidread(cb, rec.list);
    if (rc == 0 && rec.count != num(1)) {
      std::fprintf(stderr, "rec_script: count %d, expected %d\n", rec.count, num(1));
      return -9997;
    }
    return rc;
  }
  if (op == "update") {
    rec.set(arg(1), num(2));
    return dupdate(cb, rec.list);
  }
  if (op == "delete") return ddelete(cb, rec.list);
  *checked = false;
  if (op == "nolockchk") {
    cb->nolockchk = static_cast<uint8_t>(num(1));
    return 0;
  }
  if (op == "touch") return touch(arg(1)) ? 0 : -9999;
  if (op == "wait") return wait_for_file(arg(1)) ? 0 : -9999;
  if (op == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return -9998;
}

bool failed(const char* what, int rc) {
  if (rc == 0) return false;
  std::fprintf(stderr, "rec_stress: %s gave %d\n", what, rc);
  return true;
}

}  // namespace
}  // namespace tvx::test

using tvx::test::CounterRecord;

TVX_CHILD_JOB(rec_script) {
  if (argc < 1) return 2;
  tvx::test::OpenFile f;
  CounterRecord rec;
  if (f.open(argv[0]) != 0) return 3;
  for (int i = 1; i < argc; i++) {
    const std::vector<std::string> w = tvx::test::split_script_op(argv[i]);
    if (w.empty()) return 2;
    bool checked = false;
    const int rc = tvx::test::run_op(&f.cb, rec, w, &checked);
    const int want = checked ? static_cast<int>(std::strtol(w.back().c_str(), nullptr, 10)) : 0;
    if (rc != want) {
      std::fprintf(stderr, "rec_script: op %d (%s) gave %d, expected %d\n", i, argv[i], rc, want);
      return 10 + i;
    }
  }
  return 0;
}

TVX_CHILD_JOB(rec_stress) {
  if (argc < 4) return 2;
  const int updates = std::atoi(argv[1]), counters = std::atoi(argv[2]);
  std::mt19937 rng(static_cast<uint32_t>(std::atoi(argv[3])));
  tvx::test::OpenFile f;
  ControlBlock* cb = &f.cb;
  CounterRecord rec;
  if (f.open(argv[0]) != 0) return 3;
  using tvx::test::failed;
  for (int u = 0; u < updates; u++) {
    const int i = static_cast<int>(rng() % static_cast<uint32_t>(counters));
    if (failed("cidfind", rec.find(cb, tvx::test::counter_name(i)))) return 4;
    int rc;
    while ((rc = msetrec(cb)) == TVX_E_HELD) std::this_thread::yield();
    if (failed("msetrec", rc) || failed("cidread", cidread(cb, rec.list))) return 4;
    rec.count++;
    if (failed("dupdate", dupdate(cb, rec.list)) || failed("mclrrec", mclrrec(cb))) return 4;
  }
  return dmclose(cb) == 0 ? 0 : 4;
}
