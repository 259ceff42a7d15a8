// stress_child.cc - the worker of the multi-process stress test
// (stress_test.cc, the shared file and side file in stress_file.h).
//
//   st_worker <file> <worker> <ops> <seed> <side file> <image> <pause> <out>
//     Opens <file> shared under write policy 4 with its own backup image
//     <image> attached and makes <ops> operations, each chosen at random
//     from the seed and the operation's number: a read bracket of finds,
//     an insert into index 2, a delete of one of its own inserts, a
//     read-modify-write of a counter entry under its record lock, or of a
//     counter record under its data-record lock.  Every changing call is
//     noted in the side file before it is made and its result after;
//     inserts and deletes run in write brackets of their own, noted too.
//     Started again after a kill, it reads its side file and goes on after
//     the last operation begun.
//     While the file <pause> exists it closes the file, creates <out> and
//     waits for <pause> to go (the test then recovers the file); a
//     refused write (-40: a killed writer left the marker) waits for that.
//     Lock waits are unbounded: the test's watchdog bounds them.
//     Exit 0 when every operation was made; 3 the image cannot be used.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability/stress_file.h"
#include "support/child.h"
#include "support/process.h"

namespace tvx::test::stress {
namespace {

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A locked-out call is tried again: -104 while another opener holds the
// lock.  -112/-111 come with a lock taken over from a gone owner.
bool lock_taken(int rc) { return rc == 0 || rc == TVX_E_LOGENTRIES || rc == TVX_E_OTHERLOG; }

class Worker {
 public:
  Worker(char** argv)
      : file_(argv[0]), id_(std::atoi(argv[1])), ops_(std::atoi(argv[2])), seed_(std::strtoul(argv[3], nullptr, 10)),
        side_path_(argv[4]), image_(argv[5]), pause_(argv[6]), out_(argv[7]) {
    std::memset(&cb_, 0, sizeof cb_);
    std::memset(&img_, 0, sizeof img_);
  }
  ~Worker() {
    close_file();
    if (side_) std::fclose(side_);
  }

  int run() {
    const SideLog past = read_side_log(side_path_);
    live_ = past.live();
    inserts_ = past.inserts_begun;
    side_ = std::fopen(side_path_.c_str(), "ab");
    if (!side_) return 3;
    if (!open_file()) return 3;
    for (int op = past.last_op + 1; op < ops_; ++op) {
      pause_if_asked();
      std::mt19937 r(seed_ * 7919u + static_cast<uint32_t>(op) * 104729u);
      const uint32_t pick = r() % 100;
      if (pick < 25) reads(op, r);
      else if (pick < 45) insert(op);
      else if (pick < 55 && !live_.empty()) remove(op, r);
      else if (pick < 55) insert(op);
      else if (pick < 80) counter(op, static_cast<int>(r() % kCounters));
      else record(op, static_cast<int>(r() % kRecords));
      note(op, '-', 'e', 0, 0);
    }
    close_file();
    return 0;
  }

 private:
  void note(int op, char kind, char phase, long long arg, int rc) {
    std::fprintf(side_, "%d %c %c %lld %d\n", op, kind, phase, arg, rc);
    std::fflush(side_);  // in the OS before the next call: a kill keeps it
  }

  bool open_file() {
    for (;;) {
      const int rc = dbopen(&cb_, file_.c_str(), recbuf_, sizeof recbuf_, 'S', TVX_ACCESS_READWRITE, keys());
      if (rc == 0) break;
      if (cb_.openstate == 'O') imgclose(&cb_);
      wait_out_pause();
      nap(10);  // a marker a killed writer left (-40): the test recovers the file
    }
    csetfile(&cb_, TVX_POLICY_MARKER);
    // The image of the last write access: made afresh when a kill cut
    // off its making (the test has recovered the file before a restart).
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!file_exists(image_)) {
        ControlBlock made;
        std::memset(&made, 0, sizeof made);
        if (ccreate(&made, image_.c_str()) == 0) mclose(&made);
      }
      if (_bopen(&img_, image_.c_str(), 'E', TVX_ACCESS_READWRITE) == 0) break;
      if (img_.openstate == 'O') imgclose(&img_);
      std::remove(image_.c_str());
    }
    return img_.openstate == 'O' && imageback(&cb_, &img_) == 0;
  }

  void close_file() {
    if (cb_.openstate == 'O' && dmclose(&cb_) != 0) imgclose(&cb_);
    if (img_.openstate == 'O' && mclose(&img_) != 0) imgclose(&img_);
  }

  // The test asks every worker to leave the file while it recovers it.
  bool wait_out_pause() {
    if (!file_exists(pause_)) return false;
    touch(out_);
    while (file_exists(pause_)) nap(5);
    return true;
  }
  void pause_if_asked() {
    if (!file_exists(pause_)) return;
    close_file();
    wait_out_pause();
    open_file();
  }
  // After -40 the pause comes; until it does, nothing can be written.
  void after_failure(int rc) {
    if (rc != TVX_E_MARKER) return;
    for (int i = 0; i < 6000 && !file_exists(pause_); ++i) nap(5);
  }

  // Waits out another opener's lock; false when the test asked to pause.
  template <typename Take>
  int take_lock(Take take) {
    for (;;) {
      const int rc = take();
      if (rc != TVX_E_HELD || file_exists(pause_)) return rc;
      std::this_thread::yield();
    }
  }

  void reads(int op, std::mt19937& r) {
    int rc = strtread(&cb_);
    if (rc == 0) {
      for (int i = 0; i < 4 && rc == 0; ++i) {
        uint32_t v = 0;
        char key[16] = {};
        const int c = static_cast<int>(r() % kCounters);
        std::snprintf(key, sizeof key, "%s", counter_key(c).c_str());
        rc = cfind(&cb_, 1, key, static_cast<uint32_t>(c), &v, sizeof v);
      }
      const int end = endread(&cb_);
      if (rc == 0) rc = end;
    }
    note(op, 'Q', rc == 0 ? 'a' : 'f', 0, rc);
  }

  // Inserts and deletes run in a write bracket of their own: the 'w' line
  // tells the test that this worker is inside it, so that a kill can be
  // aimed at a write access under way.
  template <typename Change>
  int in_bracket(int op, char kind, int32_t arg, Change change) {
    note(op, kind, 'b', arg, 0);
    int rc = strtwrit(&cb_);
    if (rc == 0) {
      note(op, kind, 'w', arg, 0);
      rc = change();
      const int end = endwrit(&cb_);
      if (rc == 0) rc = end;
    }
    note(op, kind, rc == 0 ? 'a' : 'f', arg, rc);
    return rc;
  }

  void insert(int op) {
    const int32_t k = id_ * kKeysPerWorker + inserts_++;
    const std::string data = insert_data(k);
    const int rc = in_bracket(op, 'I', k, [&] {
      int32_t key = k;
      return cdupadd(&cb_, kInsertIndex, &key, static_cast<uint32_t>(id_), data.data(), static_cast<int>(data.size()));
    });
    if (rc == 0) live_.insert(k);
    after_failure(rc);
  }

  void remove(int op, std::mt19937& r) {
    auto it = live_.begin();
    std::advance(it, static_cast<long>(r() % live_.size()));
    const int32_t k = *it;
    live_.erase(it);
    const int rc = in_bracket(op, 'D', k, [&] {
      int32_t key = k;
      return cdelete(&cb_, kInsertIndex, &key, static_cast<uint32_t>(id_));
    });
    after_failure(rc);
  }

  // cfind, msetlock, cgetcur (the value under the lock), csave, mclrlock.
  void counter(int op, int c) {
    char key[16] = {};
    std::snprintf(key, sizeof key, "%s", counter_key(c).c_str());
    uint32_t v = 0;
    int rc = cfind(&cb_, 1, key, static_cast<uint32_t>(c), &v, sizeof v);
    if (rc == 0) rc = take_lock([&] { return msetlock(&cb_, 1); });
    if (!lock_taken(rc)) {
      if (rc != TVX_E_HELD) note(op, 'C', 'f', c, rc);  // -104 here: the test pauses
      after_failure(rc);
      return;
    }
    rc = cgetcur(&cb_, 1, &v, sizeof v);
    if (rc == 0 && cb_.datalen != sizeof v) rc = -9000;
    if (rc == 0) {
      ++v;
      std::snprintf(key, sizeof key, "%s", counter_key(c).c_str());
      note(op, 'C', 'b', c, 0);
      rc = csave(&cb_, 1, key, static_cast<uint32_t>(c), &v, sizeof v);
      note(op, 'C', rc == 0 ? 'a' : 'f', c, rc);
    } else {
      note(op, 'C', 'f', c, rc);
    }
    // csave may have moved the position; the lock goes with the entry.
    std::snprintf(key, sizeof key, "%s", counter_key(c).c_str());
    if (cfind(&cb_, 1, key, static_cast<uint32_t>(c), nullptr, 0) == 0) mclrlock(&cb_, 1);
    after_failure(rc);
  }

  // cidfind, msetrec, cidread, dupdate with the count raised, mclrrec.
  void record(int op, int n) {
    int rc = rec_.find(&cb_, record_name(n));
    if (rc == 0) rc = take_lock([&] { return msetrec(&cb_); });
    if (!lock_taken(rc)) {
      if (rc != TVX_E_HELD) note(op, 'R', 'f', n, rc);
      after_failure(rc);
      return;
    }
    rc = cidread(&cb_, rec_.list);
    if (rc == 0) {
      rec_.count++;
      note(op, 'R', 'b', n, 0);
      rc = dupdate(&cb_, rec_.list);
      note(op, 'R', rc == 0 ? 'a' : 'f', n, rc);
    } else {
      note(op, 'R', 'f', n, rc);
    }
    mclrrec(&cb_);
    after_failure(rc);
  }

  std::string file_;
  int id_, ops_;
  uint32_t seed_;
  std::string side_path_, image_, pause_, out_;
  ControlBlock cb_, img_;
  uint8_t recbuf_[CounterRecord::kRecBuf];
  CounterRecord rec_;
  std::FILE* side_ = nullptr;
  std::set<int32_t> live_;
  int inserts_ = 0;
};

}  // namespace
}  // namespace tvx::test::stress

TVX_CHILD_JOB(st_worker) {
  if (argc < 8) return 2;
  tvx::test::stress::Worker w(argv);
  return w.run();
}
