// fuzz_harness.h - one damaged index file through the library.
//
// fuzz_one_file() writes the bytes to a file and works on it as a caller
// would: opens it exclusive and shared (with key descriptors read from its
// own header, and with the plain open where the checked one refuses),
// walks the indexes forwards and backwards, finds what the walks met,
// inserts and deletes a few entries, walks again and closes.  It must never
// crash, read outside a buffer or hang; everything else it only counts:
// walks that met keys out of order or a backward walk that differs from
// the forward one, finds that missed an entry a walk delivered.  The same
// function serves the libFuzzer target (tests/reliability/fuzz) and the
// fixed-seed mutation pass of the tests.
#ifndef TVX_TESTS_RELIABILITY_FUZZ_HARNESS_H
#define TVX_TESTS_RELIABILITY_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvex.h"

namespace tvx::test::rel {

struct FuzzStats {
  int inputs = 0;
  int opens = 0;        // opens that succeeded (exclusive and shared count apart)
  int refused = 0;      // opens that failed
  int calls = 0;        // library calls made
  int walks = 0;        // walks that reached the end of an index
  int out_of_order = 0; // walks (ended with success) that met keys out of order
  int directions_differ = 0;  // backward walk not the forward one reversed
  int find_misses = 0;  // finds that missed an entry a walk delivered
  int inserts_ok = 0, deletes_ok = 0;
  // Stops the harness made itself: a walk longer than any valid file of
  // the input's size could hold (a cycle in the sibling chain).
  int walk_bounds = 0;

  void add(const FuzzStats& o);
  std::string summary() const;
};

// The segment table the corpus gives its compound-key indexes (and the
// harness gives every compound index of a damaged file): a string segment
// and a 32-bit segment.
const TvxSegment* fuzz_segments();
// A key of `type` numbered i, in host order, in a buffer of 260 bytes
// (compound keys after fuzz_segments()).
void fuzz_key(int type, int i, uint8_t* out);
// Key descriptors for every index 1..45 whose key type the header at
// `data` names (types above 20 included: open refuses them).
std::vector<TvxKeyDesc> key_descs_of(const uint8_t* data, size_t size);

// Runs the input through the library at `path` (the file is overwritten).
void fuzz_one_file(const uint8_t* data, size_t size, const std::string& path, FuzzStats* stats);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_FUZZ_HARNESS_H
