// btree_child.cc - jobs of tvx_child for the B-tree tests that need a
// second process (second_process_test.cc): read every index of a shared
// file and dump it, or apply a list of changes to a shared file.
//
//   btree_dump <file> <out>
//     Opens <file> shared and read-only with the model's key descriptors and
//     writes the dump of every model index (btree_model.h, dump_line) to
//     <out>.  Exit 0; 3 the open failed; 4 a step failed; 5 <out> could not
//     be written.
//
//   btree_edit <file> <script> <results>
//     Opens <file> shared for reading and writing and runs the script, one
//     change per line:
//       add <ndx> <keyhex> <rcval> <datalen> <dataseed> <expected>   (cdupadd)
//       del <ndx> <keyhex> <rcval> <expected>                       (cdelete)
//     The data of an add is make_data(dataseed, datalen).  Every result goes
//     to <results>, one per line.  Exit 0 when every result was the expected
//     one; 3 the open failed; 4 a result differed; 5 the script could not be
//     read; 6 the close failed.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "btree/btree_model.h"
#include "support/child.h"
#include "tarvex.h"

namespace {

using namespace tvx::test::model;

}  // namespace

TVX_CHILD_JOB(btree_dump) {
  if (argc < 2) return 2;
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  if (bopen(&cb, argv[0], TVX_MODE_SHARED, TVX_ACCESS_READ, key_descs()) != 0) return 3;
  std::string dump;
  bool ok = true;
  for (const IndexDef& d : kIndexes) ok = ok && dump_index(&cb, d.ndx, false, &dump) >= 0;
  mclose(&cb);
  if (!ok) return 4;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << dump;
  out.close();
  return out ? 0 : 5;
}

TVX_CHILD_JOB(btree_edit) {
  if (argc < 3) return 2;
  std::ifstream script(argv[1]);
  if (!script) return 5;
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  if (bopen(&cb, argv[0], TVX_MODE_SHARED, TVX_ACCESS_READWRITE, key_descs()) != 0) return 3;
  std::ofstream results(argv[2], std::ios::trunc);
  bool all_expected = true;
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string op, keyhex;
    int ndx = 0, want = 0;
    uint32_t rcval = 0;
    in >> op >> ndx >> keyhex >> rcval;
    KeyBuf key(unhex(keyhex));
    int rc;
    if (op == "add") {
      size_t len = 0;
      uint32_t seed = 0;
      in >> len >> seed >> want;
      const std::string data = make_data(seed, len);
      cb.keyorder = 1;  // cdupadd takes the key in the order keyorder names
      rc = cdupadd(&cb, ndx, key.p(), rcval, data.data(), static_cast<int>(data.size()));
    } else if (op == "del") {
      in >> want;
      rc = cdelete(&cb, ndx, key.p(), rcval);
    } else {
      rc = -9999;
    }
    results << rc << "\n";
    if (rc != want) all_expected = false;
  }
  results.close();
  if (mclose(&cb) != 0) return 6;
  return all_expected ? 0 : 4;
}
