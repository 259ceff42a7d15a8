// trans_child.cc - jobs of tvx_child for the transaction tests that need a
// writer to die (killed_writer_test.cc).
//
//   trans_writer <file> <mirror or -> <mode> <ready> [locks]
//     Opens <file> shared with write policy 4, begins a transaction of
//     <mode> (with <mirror> opened shared as its mirror in modes 1 and 2),
//     makes every kind of change in several write accesses, with `locks`
//     also sets semaphore kTakeoverSema and the record lock of entry 30 of
//     index 1, creates <ready> and waits to be killed.  Exit 3 a call
//     failed, 4 it was not killed in time.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/child.h"
#include "support/process.h"
#include "trans/trans_data.h"

TVX_CHILD_JOB(trans_writer) {
  using namespace tvx::test;
  if (argc < 4) return 2;
  static ControlBlock cb, mirror;
  if (bopen(&cb, argv[0], 'S', TVX_ACCESS_READWRITE, trans_keys()) != 0) return 3;
  if (csetfile(&cb, TVX_POLICY_MARKER) != 0) return 3;
  cb.rebal = 1;
  const int mode = std::atoi(argv[2]);
  ControlBlock* m = nullptr;
  if (std::strcmp(argv[1], "-") != 0) {
    if (_bopen(&mirror, argv[1], 'S', TVX_ACCESS_READWRITE) != 0) return 3;
    m = &mirror;
  }
  if (transbeg(&cb, mode, m) != 0) return 3;
  for (int i = 1; i < 40; i += 2)
    if (add_entry(&cb, i) != 0) return 3;
  for (int i = 0; i < 20; i += 2)
    if (delete_entry(&cb, i) != 0) return 3;
  if (save_entry(&cb, 30, std::string(700, 's')) != 0) return 3;
  if (argc > 4 && std::strcmp(argv[4], "locks") == 0) {
    if (msetsema(&cb, kTakeoverSema, kTakeoverValue, cb.userslot) != 0) return 3;
    std::string k = trans_key(30);
    if (cfind(&cb, 1, k.data(), 30, nullptr, 0) != 0 || msetlock(&cb, 1) != 0) return 3;
  }
  if (!touch(argv[3])) return 3;
  // Killed while waiting; a test that never kills it ends the wait (bounded).
  wait_for_file(std::string(argv[3]) + ".never");
  return 4;
}
