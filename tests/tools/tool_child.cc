// tool_child.cc - second-process jobs for tool_test.cc: another program
// that has an index file open while the tool works on it.
#include <string>

#include "support/child.h"
#include "support/process.h"
#include "tarvex.h"

// tool_hold_open <file> <held> <release> [E]
// Opens the file for reading and writing, shared (or exclusively with E),
// says "held" and keeps it open until "release" appears.  3 = open
// failed, 4 = close failed, 5 = no release in time.
TVX_CHILD_JOB(tool_hold_open) {
  if (argc < 3) return 9;
  static ControlBlock cb;
  const char mode = argc > 3 && std::string(argv[3]) == "E" ? TVX_MODE_EXCLUSIVE : TVX_MODE_SHARED;
  if (_bopen(&cb, argv[0], mode, TVX_ACCESS_READWRITE) != 0) return 3;
  const bool released = tvx::test::touch(argv[1]) && tvx::test::wait_for_file(argv[2]);
  if (mclose(&cb) != 0) return 4;
  return released ? 0 : 5;
}
