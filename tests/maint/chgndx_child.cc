// chgndx_child.cc - the second process of the key-type change tests.
#include <cstdlib>
#include <cstring>

#include "format/control_block.h"
#include "support/child.h"
#include "tarvex.h"

// chg_add_long <file> <ndx> <type> <key>: a shared opener that must see
// index <ndx> with key type <type> and adds the 32-bit key <key> to it
// (record value 1).  3 open refused, 4 another type seen, 5 add refused,
// 6 close refused.
TVX_CHILD_JOB(chg_add_long) {
  if (argc < 4) return 2;
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  if (_bopen(&cb, argv[0], 'S', TVX_ACCESS_READWRITE) != 0) return 3;
  const int ndx = std::atoi(argv[1]);
  int rc = 0;
  if (cb.keytypes[ndx] != std::atoi(argv[2])) rc = 4;
  int32_t key = std::atoi(argv[3]);
  if (rc == 0 && cdupadd(&cb, ndx, &key, 1, nullptr, 0) != 0) rc = 5;
  if (mclose(&cb) != 0 && rc == 0) rc = 6;
  return rc;
}
