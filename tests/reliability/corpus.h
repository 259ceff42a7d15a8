// corpus.h - small valid index files of several shapes, made through the
// library, as seeds for fuzzing and the mutation pass.
//
// Shapes, each in the host's and the reversed byte order:
//   empty   a fresh file;
//   small   a one-level tree with a few entries;
//   deep3   230-byte keys in scattered order: three levels, splits in the
//           middle of levels;
//   deep4   230-byte keys in ascending order: four levels (nine references
//           a branch, eight entries a leaf: 800 entries);
//   types   indexes of ten key types (strings, counted, integers, floats,
//           compound, six bytes, records), some entries of several
//           fragments;
//   trees   indexes 7 and 8 in trees 1 and 2 of their own beside tree 0;
//   freed   deletes with rebalancing: a free-node list and a shrunk root.
// Every file is checked with the tree verifier before it is handed out.
#ifndef TVX_TESTS_RELIABILITY_CORPUS_H
#define TVX_TESTS_RELIABILITY_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::test::rel {

struct Seed {
  std::string name;  // shape and order: "deep3-reversed"
  std::vector<uint8_t> bytes;
  uint32_t height0 = 0;  // of tree 0
  uint32_t free_nodes = 0;
};

// Makes every shape in `dir` (its files are left there) and returns them;
// a shape the verifier rejects is reported in *error and left out.
std::vector<Seed> make_corpus(const std::string& dir, std::string* error);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_CORPUS_H
