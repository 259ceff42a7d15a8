// recovery.h - the documented recovery after a crash (support/recovery.h)
// in the terms of the reliability checks: a failed step is a violation.
#ifndef TVX_TESTS_RELIABILITY_RECOVERY_H
#define TVX_TESTS_RELIABILITY_RECOVERY_H

#include <string>
#include <vector>

#include "reliability/session.h"
#include "support/recovery.h"

namespace tvx::test::rel {

// Whether bopen refuses the file with its write-in-progress marker.
inline bool marker_set(const std::string& path) { return write_marker_set(path); }

struct Recovery {
  bool restored = false, image_older = false, rolled_back = false;
  std::vector<Violation> violations;  // "recovery-failed": the step and its code
};

// Recovers `path` with the backup image at `image` (not attached
// anywhere; empty: there is none, the marker is cleared).
Recovery recover_after_crash(const std::string& path, const std::string& image);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_RECOVERY_H
