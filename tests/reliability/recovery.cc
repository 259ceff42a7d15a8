// recovery.cc - the documented recovery as a reliability check (see recovery.h).
#include "reliability/recovery.h"

namespace tvx::test::rel {

Recovery recover_after_crash(const std::string& path, const std::string& image) {
  const RecoverySteps steps = recover_file(path, image);
  Recovery r{steps.restored, steps.image_older, steps.rolled_back, {}};
  if (!steps.failed.empty()) r.violations.push_back({"recovery-failed", steps.failed});
  return r;
}

}  // namespace tvx::test::rel
