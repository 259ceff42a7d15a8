// env_child.cc - second-process jobs for env_test.cc.
//
// Exit codes: 0 the operation succeeded, 1 it was refused as the test may
// expect (a sharing violation, a lock held elsewhere, a file in use), 3 or
// more a failure of another kind (see each job).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/env.h"
#include "support/child.h"
#include "support/process.h"

namespace {

constexpr uint32_t kErrSharingViolation = 32;

uint32_t number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// With a pair of marker files: says "held" and waits for "release".
int hold(int argc, char** argv, int first) {
  if (argc < first + 2) return 0;
  if (!tvx::test::touch(argv[first])) return 6;
  return tvx::test::wait_for_file(argv[first + 1]) ? 0 : 7;
}

}  // namespace

// env_open <file> <write 0|1> <share mask> [<held> <release>]
// Opens the file; with the marker pair keeps it open until released.
// 1 = refused with a sharing violation, 3 = refused otherwise.
TVX_CHILD_JOB(env_open) {
  if (argc < 3) return 9;
  uint32_t err = 0;
  tvx::OsHandle h = tvx::env()->open_existing(argv[0], number(argv[1]) != 0, number(argv[2]), &err);
  if (h == tvx::kNoHandle) {
    if (err == kErrSharingViolation) return 1;
    std::fprintf(stderr, "env_open: error %u\n", err);
    return 3;
  }
  int rc = hold(argc, argv, 3);
  tvx::env()->close(h);
  return rc;
}

// env_lock <file> <off> <len> [<held> <release>]
// Opens the file shared for writing and locks the range; with the marker
// pair holds the lock until released.  1 = lock refused, 3 = open failed.
TVX_CHILD_JOB(env_lock) {
  if (argc < 3) return 9;
  uint32_t err = 0;
  tvx::OsHandle h = tvx::env()->open_existing(argv[0], true, tvx::kShareRead | tvx::kShareWrite, &err);
  if (h == tvx::kNoHandle) return 3;
  int rc = 1;
  if (tvx::env()->lock(h, number(argv[1]), number(argv[2]))) rc = hold(argc, argv, 3);
  tvx::env()->close(h);
  return rc;
}

// env_test_lock <file> <off> <len>: 0 the range is free, 1 it is held.
TVX_CHILD_JOB(env_test_lock) {
  if (argc < 3) return 9;
  uint32_t err = 0;
  tvx::OsHandle h = tvx::env()->open_existing(argv[0], true, tvx::kShareRead | tvx::kShareWrite, &err);
  if (h == tvx::kNoHandle) return 3;
  int rc = tvx::env()->test_lock(h, number(argv[1]), number(argv[2])) ? 0 : 1;
  tvx::env()->close(h);
  return rc;
}

// env_lock_wait <file> <off> <len> <waiting> <unlocking>
// Says "waiting", waits for the range, and checks that the parent had
// announced its unlock by then.  4 = lock_wait failed, 5 = the lock came
// while the parent still held it.
TVX_CHILD_JOB(env_lock_wait) {
  if (argc < 5) return 9;
  uint32_t err = 0;
  tvx::OsHandle h = tvx::env()->open_existing(argv[0], true, tvx::kShareRead | tvx::kShareWrite, &err);
  if (h == tvx::kNoHandle) return 3;
  if (!tvx::test::touch(argv[3])) return 6;
  int rc = 0;
  if (!tvx::env()->lock_wait(h, number(argv[1]), number(argv[2]))) {
    rc = 4;
  } else if (!tvx::test::file_exists(argv[4])) {
    rc = 5;
  }
  tvx::env()->close(h);
  return rc;
}

// env_remove <file>: 0 deleted, 1 not deleted.
TVX_CHILD_JOB(env_remove) {
  if (argc < 1) return 9;
  return tvx::env()->remove(argv[0]) ? 0 : 1;
}
