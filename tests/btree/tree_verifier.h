// tree_verifier.h - reads an index file from disk with plain file reads and
// checks that it holds valid B-trees.
//
// Test code: it opens nothing through the library and trusts nothing the
// library keeps in memory, so a test can close a file and ask whether what
// reached the disk is a tree the engine (or any later reader) can search.
// Only the key layout and the key order are taken from the library
// (format/keys.h), because they define the file format.
//
// What is checked:
//  - header: byte-order word, magic words, counts (update counter, node
//    counts, heights, roots), reserved and custom bytes, file length, the
//    gap 558..1023 (write-in-progress marker clear) and the never-used
//    reserve nodes (all zero);
//  - every tree (tree 0 and each tree t with a non-zero height): every level
//    is one chain of nodes linked by rightsib/leftsib, the children of each
//    level (child0 and entry children, left to right) are exactly the next
//    level's chain, levels fall by one per step down, the last entry of a
//    node with a right sibling points at that sibling's child0;
//  - inside every node: count, entry lengths (leaf: key + fragment + 6,
//    branch: key + 10), index numbers belonging to the tree, `free` equal to
//    the unused bytes, zero bytes behind the last entry, leaves with child0 0;
//  - order: entries strictly ascending along each whole level (index number,
//    key by the index's key type, record value, fragment number);
//  - separators: child0 holds entries not greater than E1, Ki entries greater
//    than Ei and not greater than E(i+1), Kn entries greater than En;
//  - fragments: the entries of one record are numbered 0, 1, 2 ... with bit 7
//    on the last one only, every fragment but the last is full (244 - key
//    length bytes);
//  - nodes: none is both in a tree and on the free-node list, free nodes
//    carry their marks (child0 and leftsib -1, level -1), every node below
//    nodenext is in a tree or on the free list (unless a transaction log
//    exists, whose nodes are not followed), and optionally the free list is
//    empty (no deletion frees nodes without rebalancing).
#ifndef TVX_TESTS_BTREE_TREE_VERIFIER_H
#define TVX_TESTS_BTREE_TREE_VERIFIER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::test {

struct VerifyOptions {
  // False: the free-node list must be empty (files whose deletions never
  // rebalance).
  bool allow_free_nodes = true;
  // Segment tables of compound-key indexes (by index number), as given at
  // open; null for the others.
  const void* segtabs[52] = {};
};

// One record as stored: its fragments' data joined.
struct StoredRecord {
  int ndx = 0;
  std::string key;  // host byte order, exactly the key's bytes
  uint32_t rcval = 0;
  std::string data;
};

struct VerifyResult {
  std::vector<std::string> findings;  // empty = valid
  uint32_t height0 = 0;
  uint32_t tree_nodes = 0;  // nodes of all trees
  uint32_t leaves = 0;      // leaves of all trees
  uint32_t free_nodes = 0;  // nodes on the free-node list
  uint32_t nodenext = 0;
  // Every record of every tree, in tree order (records whose fragments are
  // broken are left out and reported as findings).
  std::vector<StoredRecord> records;

  bool ok() const { return findings.empty(); }
  // The first `max` findings, one per line, for test messages.
  std::string summary(size_t max = 20) const;
};

VerifyResult verify_index_file(const std::string& path, const VerifyOptions& options = {});

}  // namespace tvx::test

#endif  // TVX_TESTS_BTREE_TREE_VERIFIER_H
