// node_test.h - the form of one node of a tree, tested before anything in
// it is used.
//
// A node passes when its header words lie in range (free 0..2030, count
// 0..290, sibling links -1 or a node number, the two links different on a
// tree level), its `count` entries lie packed from byte 18 and fill
// exactly 2030 - free bytes with zero bytes behind them, every entry's
// index number is 1..50, and every key lies whole inside its entry by its
// index's key type (a leaf entry holds at most 244 bytes of key and
// fragment; a branch entry exactly the key and the child number).  Only
// then are its entries parsed.
#ifndef TARVEX_MAINT_NODE_TEST_H
#define TARVEX_MAINT_NODE_TEST_H

#include <cstdint>

#include "format/node_format.h"
#include "maint/entry_order.h"
#include "tarvex.h"

namespace tvx {

struct NodeEntries {
  int count = 0;
  uint16_t offset[kMaxEntries];  // of each entry in the node
  uint8_t keylen[kMaxEntries];
  StoredEntry at(const uint8_t* node, int i) const { return StoredEntry{node + offset[i], keylen[i]}; }
};

// Tests `node` (header in host order) as a node of a tree level (`branch`:
// above the leaves): 0 and its entries in *out, or the finding code
// (-202..-207, -210).
int test_node(const ControlBlock* cb, const uint8_t* node, bool branch, NodeEntries* out);

}  // namespace tvx

#endif  // TARVEX_MAINT_NODE_TEST_H
