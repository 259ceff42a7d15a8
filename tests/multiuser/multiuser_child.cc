// multiuser_child.cc - jobs of the second process in the multi-process
// access tests (see multiprocess_test.cc).  Exit codes: 0 as the test
// expects, 1 refused, 3 and above a step that failed (the step's number).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "cache/node_cache.h"
#include "cache/node_image.h"
#include "format/control_block.h"
#include "support/child.h"
#include "support/process.h"
#include "tarvex.h"

namespace {

using tvx::NodeImage;
using tvx::test::touch;
using tvx::test::wait_for_file;

// The byte of node 1 that the jobs change.
constexpr int kMarkByte = 100;

struct OpenBlock {
  ControlBlock cb;
  OpenBlock() { std::memset(&cb, 0, sizeof cb); }
  ~OpenBlock() {
    if (tvx::block_open(&cb)) mclose(&cb);
  }
};

// Inside a write bracket: adds `by` to the per-file counter and to the
// mark byte of node 1.
bool bump(ControlBlock* cb, uint32_t by) {
  static NodeImage img;
  if (tvx::cache_read_node(cb, &img, 1) != 0) return false;
  img.node[kMarkByte] = static_cast<uint8_t>(img.node[kMarkByte] + by);
  if (tvx::cache_write_node(cb, &img, 1) != 0) return false;
  cb->reccount += by;
  return true;
}

}  // namespace

// mu_write_change <file> <amount>: one write bracket that adds <amount>
// to the per-file counter and to node 1's mark byte.
TVX_CHILD_JOB(mu_write_change) {
  if (argc < 2) return 2;
  OpenBlock b;
  if (_bopen(&b.cb, argv[0], 'S', TVX_ACCESS_READWRITE) != 0) return 3;
  if (strtwrit(&b.cb) != 0) return 4;
  if (!bump(&b.cb, static_cast<uint32_t>(std::atoi(argv[1])))) return 5;
  if (endwrit(&b.cb) != 0) return 6;
  if (mclose(&b.cb) != 0) return 7;
  return 0;
}

// mu_hold_exclusive <file> <held> <release>: holds the file exclusively
// until <release> appears.
TVX_CHILD_JOB(mu_hold_exclusive) {
  if (argc < 3) return 2;
  OpenBlock b;
  if (_bopen(&b.cb, argv[0], 'E', TVX_ACCESS_READWRITE) != 0) return 3;
  if (!touch(argv[1])) return 4;
  if (!wait_for_file(argv[2])) return 5;
  if (mclose(&b.cb) != 0) return 6;
  return 0;
}

// mu_hold_write <file> <held> <go> <ending>: opens a write bracket that
// adds 1 (as mu_write_change), says <held>, waits for <go>, pauses so that
// the test's reader is most likely waiting already, says <ending> and only
// then ends the bracket.
TVX_CHILD_JOB(mu_hold_write) {
  if (argc < 4) return 2;
  OpenBlock b;
  if (_bopen(&b.cb, argv[0], 'S', TVX_ACCESS_READWRITE) != 0) return 3;
  if (strtwrit(&b.cb) != 0) return 4;
  if (!bump(&b.cb, 1)) return 5;
  if (!touch(argv[1])) return 6;
  if (!wait_for_file(argv[2])) return 7;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!touch(argv[3])) return 8;
  if (endwrit(&b.cb) != 0) return 9;
  if (mclose(&b.cb) != 0) return 10;
  return 0;
}

// mu_upgrade <file> <mine> <theirs>: inside a read bracket, says <mine>,
// waits for <theirs> (the other upgrader is inside its read bracket too),
// then opens a write bracket that adds 1 as mu_write_change does.
TVX_CHILD_JOB(mu_upgrade) {
  if (argc < 3) return 2;
  OpenBlock b;
  if (_bopen(&b.cb, argv[0], 'S', TVX_ACCESS_READWRITE) != 0) return 3;
  if (strtread(&b.cb) != 0) return 4;
  if (!touch(argv[1])) return 5;
  if (!wait_for_file(argv[2])) return 6;
  if (strtwrit(&b.cb) != 0) return 7;
  if (!bump(&b.cb, 1)) return 8;
  if (endwrit(&b.cb) != 0) return 9;
  if (b.cb.lockstate != 2) return 10;  // back to the read byte
  if (endread(&b.cb) != 0) return 11;
  if (mclose(&b.cb) != 0) return 12;
  return 0;
}

// mu_open_slot <file> <slot>: a shared open that must get opener slot
// <slot>; 1 when the open is refused.
TVX_CHILD_JOB(mu_open_slot) {
  if (argc < 2) return 2;
  OpenBlock b;
  const int rc = _bopen(&b.cb, argv[0], 'S', TVX_ACCESS_READWRITE);
  if (rc == TVX_E_NOSLOT) return 1;
  if (rc != 0) return 3;
  if (b.cb.userslot != std::atoi(argv[1])) return 4;
  if (mclose(&b.cb) != 0) return 5;
  return 0;
}

// mu_fair_reader <file> <hold ms> <ready> <done> <result>: from saying
// <ready> until <done> appears, read brackets that each read node 1 and
// last <hold ms> (as a bracket of many finds would); writes to <result>
// the number of brackets that ended before <done> appeared.
TVX_CHILD_JOB(mu_fair_reader) {
  if (argc < 5) return 2;
  OpenBlock b;
  if (_bopen(&b.cb, argv[0], 'S', TVX_ACCESS_READ) != 0) return 3;
  const auto hold = std::chrono::milliseconds(std::atoi(argv[1]));
  if (!touch(argv[2])) return 4;
  static NodeImage img;
  long brackets = 0;
  for (;;) {
    if (strtread(&b.cb) != 0) return 5;
    if (tvx::cache_read_node(&b.cb, &img, 1) != 0) return 6;
    std::this_thread::sleep_for(hold);
    if (endread(&b.cb) != 0) return 7;
    if (tvx::test::file_exists(argv[3])) break;
    brackets++;
  }
  std::ofstream(argv[4]) << brackets << '\n';
  if (mclose(&b.cb) != 0) return 8;
  return 0;
}

// mu_fair_writer <file> <brackets> <hold ms> <done> <ready>...: once every
// <ready> exists, <brackets> write brackets, one right after the other,
// that each add 1 as mu_write_change does and keep the gate <hold ms> (as
// a bracket of many changes would); then says <done>.
TVX_CHILD_JOB(mu_fair_writer) {
  if (argc < 4) return 2;
  OpenBlock b;
  if (_bopen(&b.cb, argv[0], 'S', TVX_ACCESS_READWRITE) != 0) return 3;
  for (int i = 4; i < argc; i++)
    if (!wait_for_file(argv[i])) return 4;
  const auto hold = std::chrono::milliseconds(std::atoi(argv[2]));
  for (int n = std::atoi(argv[1]); n > 0; n--) {
    if (strtwrit(&b.cb) != 0) return 5;
    if (!bump(&b.cb, 1)) return 6;
    std::this_thread::sleep_for(hold);
    if (endwrit(&b.cb) != 0) return 7;
  }
  if (!touch(argv[3])) return 8;
  if (mclose(&b.cb) != 0) return 9;
  return 0;
}

// mu_read_bracket <file> <opened> <go> <in> <release>: says <opened>,
// waits for <go>, opens a read bracket, says <in>, waits for <release>
// and ends the bracket.
TVX_CHILD_JOB(mu_read_bracket) {
  if (argc < 5) return 2;
  OpenBlock b;
  if (_bopen(&b.cb, argv[0], 'S', TVX_ACCESS_READ) != 0) return 3;
  if (!touch(argv[1])) return 4;
  if (!wait_for_file(argv[2])) return 5;
  if (strtread(&b.cb) != 0) return 6;
  if (!touch(argv[3])) return 7;
  if (!wait_for_file(argv[4])) return 8;
  if (endread(&b.cb) != 0) return 9;
  if (mclose(&b.cb) != 0) return 10;
  return 0;
}
