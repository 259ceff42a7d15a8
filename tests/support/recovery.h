// recovery.h - the recovery after a crash, step by step as the library
// documents it (README "Recovery after a crash"), for tests that crash or
// kill a writer or fail its writes.  One sequence for every file
// (recover_crashed_file):
//
//   1. _bopen the file exclusively (bopen would refuse it with -40 while
//      its write-in-progress marker is set);
//   2. with the marker set: imagerest from the backup image when there is
//      one (an image older than the file, -2, means the torn write access
//      had not reached it: clrwrit instead); clrwrit without one;
//   3. transtst, and transroll on -112;
//   4. close;
//   5. unless imagerest gave the file back as it was before the torn
//      access, the check and, on a finding, the repair (repair_unmarked).
//      A file without the marker (write policies 0-3) always needs it: it
//      cannot say that a write access was cut short.  A file of policy 4
//      needs it where clrwrit took the torn access as it stands.
// Steps 1-4 (recover_file) run where the marker is set or a backup image
// is given; a file without either goes straight to step 5.
//
// The check and repair (repair_unmarked): a crash, or a failed write the
// block gave up after, may leave part of a change on disk (a split whose
// parent never learnt of the new node, a freed node still linked, a torn
// node):
//
//   1. open the file (read only) and z_bcheck it; 0: it is sound, done;
//   2. a finding: cbuild it into a new file, which takes every entry of
//      every leaf afresh, whatever the branches, links and free list say
//      (an entry met twice, in both halves of a torn split, is kept once);
//   3. z_bcheck the new file; a finding there (a fragment chain a torn leaf
//      broke) is taken out by z_ccheck into a rejects file, and the new
//      file must then check sound;
//   4. the new file replaces the old one.
// The rebuild comes first because it keeps what z_ccheck would take out:
// z_ccheck repairs the order of the entries along the leaves and leaves
// the structure (links, separators, levels) as it is.
#ifndef TVX_TESTS_SUPPORT_RECOVERY_H
#define TVX_TESTS_SUPPORT_RECOVERY_H

#include <string>

#include "tarvex.h"

namespace tvx::test {

struct RecoverySteps {
  bool marker = false;       // the write-in-progress marker was set
  bool restored = false;     // imagerest ran
  bool image_older = false;  // ... found the image older and the marker was cleared
  bool rolled_back = false;  // transroll ran
  std::string failed;        // "<step> gave <code>"; empty when every step succeeded
};

// Whether bopen refuses the file with its write-in-progress marker (-40).
bool write_marker_set(const std::string& path);

// Recovers `path`; `image` empty: no backup image.
RecoverySteps recover_file(const std::string& path, const std::string& image);

struct RepairSteps {
  int open_rc = 0;            // the first bopen (a refusal ends the steps)
  int finding = 0;            // chkcode of the first z_bcheck; 0 sound
  int finding_node = 0;       // ... and its chknode
  bool rebuilt = false;       // cbuild made the new file, which replaced the old
  bool rejects = false;       // z_ccheck took entries of the new file out
  std::string failed;         // "<step> gave <code>"; empty when every step succeeded
};

// The check and, on a finding, the repair of a file without the marker;
// `keys` are the file's key descriptors (for bopen and cbuild).  Leaves
// <path>.rebuilt and <path>.rejects behind when they were made.
RepairSteps repair_unmarked(const std::string& path, const TvxKeyDesc* keys);

struct CrashRecovery {
  RecoverySteps steps;   // steps 1-4 (all false when they did not run)
  bool checked = false;  // step 5 ran
  RepairSteps repair;
};

// The whole sequence above; `marker_policy`: the file is written under
// policy 4, so a clear marker means every write access ended.
CrashRecovery recover_crashed_file(const std::string& path, const std::string& image, const TvxKeyDesc* keys,
                                   bool marker_policy);

}  // namespace tvx::test

#endif  // TVX_TESTS_SUPPORT_RECOVERY_H
