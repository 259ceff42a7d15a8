// fuzz_harness.h - one damaged index file through the library.
//
// fuzz_one_file() writes the bytes to a file and works on it as a caller
// would: opens it exclusive and shared (with key descriptors read from its
// own header, and with the plain open where the checked one refuses),
// walks the indexes forwards and backwards, finds what the walks met,
// inserts and deletes a few entries, walks again and closes.  Each open
// file is checked (z_bcheck) first; a copy is repaired (z_ccheck, with a
// rejects file) and checked again, and the input is rebuilt (cbuild) into
// a new file that is opened, checked and walked.  It must never crash,
// read outside a buffer or hang; everything else it only counts: walks
// that met keys out of order or a backward walk that differs from the
// forward one, finds that missed an entry a walk delivered, and the
// promises of the check, the repair and the rebuild that failed.  The same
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
  int out_of_order = 0; // walks either way (ended with success) that met keys out of order
  int directions_differ = 0;  // backward walk not the forward one reversed
  int find_misses = 0;  // finds that missed an entry a walk delivered
  int inserts_ok = 0, deletes_ok = 0;
  // Stops the harness made itself: a walk longer than any valid file of
  // the input's size could hold (a cycle in the sibling chain).
  int walk_bounds = 0;
  // The consistency check, the repair and the rebuild.
  int checks = 0, checks_sound = 0, checks_found = 0;  // z_bcheck: 0, -1
  int check_bad_result = 0;  // -1 without a finding code, or 0 with one
  // An input or repaired copy z_bcheck calls sound whose walks or finds
  // disagree (any of the counts above), before or after the inserts and
  // deletes.
  int sound_but_inconsistent = 0;
  int repairs = 0, repairs_done = 0;  // z_ccheck calls; those giving 0 or -13
  // A sound file the repair reported as damaged or did not leave sound.
  int repair_worse = 0;
  int repaired_sound = 0;  // repaired copies z_bcheck calls sound
  int rebuilds = 0, rebuilds_done = 0;  // cbuild calls; those giving 0 or -30
  // A rebuilt file (cbuild 0 or -30) that does not open or is not sound.
  int rebuild_unsound = 0;
  // A rebuilt file z_bcheck calls sound whose walks and finds disagree.
  int rebuild_inconsistent = 0;

  // The counts that break a promise of the library (the others are faults
  // known to need the consistency check to be told).
  int broken_promises() const { return check_bad_result + sound_but_inconsistent + repair_worse + rebuild_unsound; }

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

// Runs the input through the library at `path` (the file is overwritten;
// the repair and the rebuild use `path` with .fix, .rej and .new added).
// Without `maintain` the input is checked but neither repaired nor rebuilt.
void fuzz_one_file(const uint8_t* data, size_t size, const std::string& path, FuzzStats* stats,
                   bool maintain = true);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_FUZZ_HARNESS_H
