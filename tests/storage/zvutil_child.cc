// zvutil_child.cc - second-process jobs for zvutil_test.cc.
//
// Exit codes: 0 the operation succeeded, 1 it was refused, 3 or more a
// failure of another kind.
#include <cstdint>

#include "support/child.h"
#include "support/process.h"
#include "zvutil.h"

// zv_open <container> <name> [<held> <release>]
// Opens the stream exclusively; with the marker pair keeps it open until
// released.  1 = the open was refused, 4 = the container could not be set.
TVX_CHILD_JOB(zv_open) {
  if (argc < 2) return 9;
  if (ZVStorage_SetContainer(argv[0]) != 0) return 4;
  uint32_t h = ZVStorage_StreamOpen(argv[1], ZV_MODE_OPEN);
  if (h == 0) return 1;
  int rc = 0;
  if (argc >= 4) {
    if (!tvx::test::touch(argv[2])) rc = 6;
    else if (!tvx::test::wait_for_file(argv[3])) rc = 7;
  }
  ZVStorage_StreamClose(h);
  return rc;
}
