// recovery.h - the recovery after a crash as the library documents it,
// for the tests that crash, cut or kill a writer.
//
// The steps, while no other process has the file open: _bopen it
// exclusively; when bopen would refuse it with the write-in-progress
// marker (-40), imagerest from the backup image (an image older than the
// file, -2, means the torn access had changed nothing yet: clrwrit);
// transtst, and transroll on -112; close.
#ifndef TVX_TESTS_RELIABILITY_RECOVERY_H
#define TVX_TESTS_RELIABILITY_RECOVERY_H

#include <string>
#include <vector>

#include "reliability/session.h"

namespace tvx::test::rel {

// Whether bopen refuses the file with its write-in-progress marker.
bool marker_set(const std::string& path);

struct Recovery {
  bool restored = false, image_older = false, rolled_back = false;
  std::vector<Violation> violations;  // "recovery-failed": the step and its code
};

// Recovers `path` with the backup image at `image` (not attached
// anywhere; empty: there is none, the marker is cleared).
Recovery recover_after_crash(const std::string& path, const std::string& image);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_RECOVERY_H
