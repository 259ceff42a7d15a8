// lock_child.cc - jobs of the second processes in the semaphore and
// record-lock tests (lock_process_test.cc).
//
//   lk_script <file> <ops...>
//     Opens <file> shared for reading and writing in block 1 and runs the
//     ops in order; each op is words joined by ':' (a path is one word).  Calls with an
//     expected result give exit 10 + the op's number when the result
//     differs (stderr says what came):
//       open:B:MODE        open block B (1..2) shared, MODE rw or ro
//       use:B              later ops act on block B
//       set|tst|clr:NAME:VALUE:EXP   msetsema / mtstsema / mclrsema, owner = userslot
//       find:KEY:RCVAL:EXP cfind on index 1
//       lock|tlock|ulock:EXP         msetlock / mtstlock / mclrlock on index 1
//       change:DATA:EXP    cchgcur on index 1
//       delcur:EXP         cdelcur on index 1
//       alive:SLOT:EXP     tvx_slotheld
//       touch:PATH, wait:PATH
//       steps:N            N times: cnext on index 1 (cfirst after its end),
//                          then msetlock (0 or -104); any other result fails
//       hang               waits until killed
//     Exit 0 when every op gave what it expected; 3 the open failed.
//
//   lk_stress <file> <lock|rec> <updates> <counters> <seed>
//     <updates> read-modify-write updates of random counters: entry "c<i>"
//     of index 1 with msetlock (lock), or the record <i> of index 49 with
//     msetrec (rec); a u32 in the entry's data, read after the lock is
//     taken, raised by 1 and written back with cchgcur before the lock is
//     released.  -104 is waited out.  Exit 0; 3 the open failed; 4 a call
//     failed (stderr says which).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/process.h"
#include "tarvex.h"

namespace {

struct Blocks {
  ControlBlock cb[3];
  Blocks() { std::memset(cb, 0, sizeof cb); }
  ~Blocks() {
    for (ControlBlock& c : cb)
      if (c.openstate == 'O') mclose(&c);
  }
};

struct Counted {
  uint8_t bytes[256] = {};
  explicit Counted(const std::string& s) {
    bytes[0] = static_cast<uint8_t>(s.size());
    std::memcpy(bytes + 1, s.data(), s.size());
  }
};

int run_op(ControlBlock*& cb, Blocks& blocks, const char* file, const std::vector<std::string>& w, bool* checked) {
  *checked = true;
  const std::string& op = w[0];
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  auto num = [&](size_t i) { return static_cast<int>(std::strtol(arg(i).c_str(), nullptr, 10)); };
  if (op == "open") {
    ControlBlock* b = &blocks.cb[num(1)];
    return bopen(b, file, 'S', arg(2) == "ro" ? TVX_ACCESS_READ : TVX_ACCESS_READWRITE, nullptr) == 0 ? 0 : -9999;
  }
  if (op == "use") {
    cb = &blocks.cb[num(1)];
    *checked = false;
    return 0;
  }
  if (op == "set" || op == "tst" || op == "clr") {
    Counted n(arg(1));
    const uint32_t v = static_cast<uint32_t>(num(2));
    if (op == "set") return msetsema(cb, n.bytes, v, cb->userslot);
    if (op == "tst") return mtstsema(cb, n.bytes, v, cb->userslot);
    return mclrsema(cb, n.bytes, v, cb->userslot);
  }
  if (op == "find") {
    char key[256] = {};
    std::snprintf(key, sizeof key, "%s", arg(1).c_str());
    return cfind(cb, 1, key, static_cast<uint32_t>(num(2)), nullptr, 0);
  }
  if (op == "lock") return msetlock(cb, 1);
  if (op == "tlock") return mtstlock(cb, 1);
  if (op == "ulock") return mclrlock(cb, 1);
  if (op == "change") return cchgcur(cb, 1, arg(1).data(), static_cast<int>(arg(1).size()));
  if (op == "delcur") return cdelcur(cb, 1);
  if (op == "alive") return tvx_slotheld(cb, num(1));
  *checked = false;
  if (op == "touch") return tvx::test::touch(arg(1)) ? 0 : -9999;
  if (op == "wait") return tvx::test::wait_for_file(arg(1)) ? 0 : -9999;
  if (op == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (op == "steps") {
    for (int i = 0; i < num(1); i++) {
      int rc = cnext(cb, 1, nullptr, 0);
      if (rc == TVX_E_FAIL) rc = cfirst(cb, 1, nullptr, 0);
      if (rc != 0) return rc;
      rc = msetlock(cb, 1);
      if (rc != 0 && rc != TVX_E_HELD) return rc;
    }
    return 0;
  }
  return -9998;
}

// The expected result of an op: its last word.
int expected_of(const std::vector<std::string>& w) {
  static const char* const kWithResult[] = {"set", "tst", "clr", "find", "lock", "tlock", "ulock",
                                            "change", "delcur", "alive"};
  for (const char* name : kWithResult)
    if (w[0] == name) return static_cast<int>(std::strtol(w.back().c_str(), nullptr, 10));
  return 0;
}

}  // namespace

TVX_CHILD_JOB(lk_script) {
  if (argc < 1) return 2;
  Blocks blocks;
  ControlBlock* cb = &blocks.cb[1];
  if (bopen(cb, argv[0], 'S', TVX_ACCESS_READWRITE, nullptr) != 0) return 3;
  for (int i = 1; i < argc; i++) {
    const std::vector<std::string> w = tvx::test::split_script_op(argv[i]);
    if (w.empty()) return 2;
    bool checked = false;
    const int rc = run_op(cb, blocks, argv[0], w, &checked);
    const int want = checked ? expected_of(w) : 0;
    if (rc != want) {
      std::fprintf(stderr, "lk_script: op %d (%s) gave %d, expected %d\n", i, argv[i], rc, want);
      return 10 + i;
    }
  }
  return 0;
}

namespace {

// Waits out another opener's lock: -104 is tried again.
template <typename Take>
int take_waiting(Take take) {
  for (;;) {
    const int rc = take();
    if (rc != TVX_E_HELD) return rc;
    std::this_thread::yield();
  }
}

bool failed(const char* what, int rc) {
  if (rc == 0) return false;
  std::fprintf(stderr, "lk_stress: %s gave %d\n", what, rc);
  return true;
}

}  // namespace

TVX_CHILD_JOB(lk_stress) {
  if (argc < 5) return 2;
  const bool records = std::strcmp(argv[1], "rec") == 0;
  const int updates = std::atoi(argv[2]), counters = std::atoi(argv[3]);
  std::mt19937 rng(static_cast<uint32_t>(std::atoi(argv[4])));
  Blocks blocks;
  ControlBlock* cb = &blocks.cb[1];
  if (bopen(cb, argv[0], 'S', TVX_ACCESS_READWRITE, nullptr) != 0) return 3;
  const int ndx = records ? 49 : 1;
  for (int u = 0; u < updates; u++) {
    const uint32_t i = static_cast<uint32_t>(rng() % static_cast<uint32_t>(counters));
    int rc;
    if (records) {
      cb->curid = static_cast<int32_t>(i);
      rc = take_waiting([cb] { return msetrec(cb); });
      if (failed("msetrec", rc)) return 4;
    } else {
      char key[16];
      std::snprintf(key, sizeof key, "c%u", i);
      if (failed("cfind", cfind(cb, 1, key, i, nullptr, 0))) return 4;
      rc = take_waiting([cb] { return msetlock(cb, 1); });
      if (failed("msetlock", rc)) return 4;
    }
    uint32_t value = 0;
    if (failed("cgetcur", cgetcur(cb, ndx, &value, sizeof value)) || cb->datalen != sizeof value) return 4;
    value++;
    if (failed("cchgcur", cchgcur(cb, ndx, &value, sizeof value))) return 4;
    if (failed("unlock", records ? mclrrec(cb) : mclrlock(cb, 1))) return 4;
  }
  return mclose(cb) == 0 ? 0 : 4;
}
