// mapped_child.cc - second-process jobs for mapped_reads_test.cc.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mapped_pattern.h"
#include "storage/env.h"
#include "support/child.h"

// map_write <file> <from> <to> <salt>
// Opens the file shared for writing and writes the pattern bytes
// [from, to) with `salt` (growing the file when `to` is past its end).
// 0 = written, 3 = open failed, 4 = write failed.
TVX_CHILD_JOB(map_write) {
  if (argc < 4) return 9;
  const auto from = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto to = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto salt = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 10));
  uint32_t err = 0;
  tvx::Env* e = tvx::env();
  const tvx::OsHandle h = e->open_existing(argv[0], true, tvx::kShareRead | tvx::kShareWrite, &err);
  if (h == tvx::kNoHandle) return 3;
  const std::vector<uint8_t> bytes = tvx::test::pattern_bytes(from, to - from, salt);
  uint32_t done = 0;
  const bool ok = e->seek(h, from) && e->write(h, bytes.data(), to - from, &done) && done == to - from;
  e->close(h);
  return ok ? 0 : 4;
}
