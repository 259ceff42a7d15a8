// mutator.h - damage for index files, seeded: the changes a failing disk,
// a buggy writer or a hostile file would make, aimed at the places that
// carry the structure.
//
// Each mutation is one of: a bit flipped, a byte set to a telling value
// (0, 1, 0x7F, 0x80, 0xFF or random), the file cut short, two nodes
// swapped, one node copied over another or zeroed, a header word set
// (counts, roots, heights, the free-list head: to 0, -1, a node number
// near the end, or random), or a node field edited (child0, a sibling
// link, level, count, free, an entry's length byte, index number, record
// value, key byte or child number).
#ifndef TVX_TESTS_RELIABILITY_MUTATOR_H
#define TVX_TESTS_RELIABILITY_MUTATOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvx::test::rel {

// Applies 1 to 3 mutations to `file`, chosen by `seed`.
void mutate_file(std::vector<uint8_t>* file, uint32_t seed);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_MUTATOR_H
