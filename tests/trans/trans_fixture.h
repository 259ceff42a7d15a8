// trans_fixture.h - helpers of the transaction and backup-image tests: a
// file with a string index (long keys, so that a few entries fill a node)
// and a 32-bit index, its entries read back through the library, and the
// checks a finished roll-back must pass.
#ifndef TVX_TESTS_TRANS_TRANS_FIXTURE_H
#define TVX_TESTS_TRANS_TRANS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "btree/tree_verifier.h"
#include "indexfile/file_fixture.h"
#include "trans/trans_data.h"

namespace tvx::test {

using Entries = std::map<std::pair<std::string, uint32_t>, std::string>;

// Every entry of index `ndx` (key bytes, record value, data).
inline Entries entries_of(ControlBlock* cb, int ndx = 1) {
  Entries out;
  std::vector<char> buf(70000);
  int rc = cfirst(cb, ndx, buf.data(), static_cast<int>(buf.size()));
  for (int guard = 0; rc == 0 && guard < 100000; guard++) {
    char key[260] = {};
    getcurkey(cb, ndx, key);
    const std::string k = ndx == 2 ? std::string(key, 4) : std::string(key);
    const uint32_t rcval = cb->rcval;  // a copy: the block's fields are packed
    out[{k, rcval}] = std::string(buf.data(), static_cast<size_t>(cb->datalen));
    rc = cnext(cb, ndx, buf.data(), static_cast<int>(buf.size()));
  }
  EXPECT_EQ(rc, TVX_E_FAIL) << "index " << ndx << " walk";
  return out;
}

// The file on disk passes the tree verifier; with `restored`, bytes
// behind its last node (a restore clears them but keeps the length) pass.
inline void expect_valid_file(const std::string& path, bool restored = false) {
  VerifyOptions opt;
  const VerifyResult v = verify_index_file(path, opt);
  for (const std::string& f : v.findings)
    EXPECT_TRUE(restored && f.find(", longer than nodesize") != std::string::npos) << f;
}

// Walks the free-node list on disk: false when it has a cycle or leaves
// the file.
inline bool free_list_sane(ControlBlock* cb) {
  int32_t n = cb->freehead;
  for (uint32_t i = 0; i <= cb->nodesize; i++) {
    if (n == -1) return true;
    if (n < 0 || static_cast<uint32_t>(n) >= cb->nodesize) return false;
    n = static_cast<int32_t>(u32_at(node_on_disk(cb, static_cast<uint32_t>(n)), offsetof(NodeHeader, rightsib),
                                    file_order(cb)));
  }
  return false;
}

class TransTest : public FileTest {
 protected:
  // A new file in byte order `order`, opened in `mode` with write policy 4.
  void make(Block& b, const std::string& name, int order = TVX_ORDER_HOST, char mode = 'S') {
    ASSERT_EQ(bcreate(b, path(name).c_str(), mode, order, trans_keys()), 0);
    ASSERT_EQ(csetfile(b, TVX_POLICY_MARKER), 0);
  }
  void reopen(Block& b, const std::string& name, char mode = 'S') {
    b.close();
    ASSERT_EQ(bopen(b, path(name).c_str(), mode, TVX_ACCESS_READWRITE, trans_keys()), 0);
    ASSERT_EQ(csetfile(b, TVX_POLICY_MARKER), 0);
  }
  // A copy of a closed file under another name (a mirror's start).
  void copy(const std::string& from, const std::string& to) { write_file(path(to), read_file(path(from))); }
};

}  // namespace tvx::test

#endif  // TVX_TESTS_TRANS_TRANS_FIXTURE_H
