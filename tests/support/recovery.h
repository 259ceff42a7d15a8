// recovery.h - the recovery after a crash, step by step as the library
// documents it, for tests that crash or kill a writer:
//
//   1. _bopen the file exclusively (bopen would refuse it with -40 while
//      its write-in-progress marker is set);
//   2. with the marker set: imagerest from the backup image when there is
//      one (an image older than the file, -2, means the torn write access
//      had not reached it: clrwrit instead); clrwrit without one;
//   3. transtst, and transroll on -112;
//   4. close.
#ifndef TVX_TESTS_SUPPORT_RECOVERY_H
#define TVX_TESTS_SUPPORT_RECOVERY_H

#include <string>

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

}  // namespace tvx::test

#endif  // TVX_TESTS_SUPPORT_RECOVERY_H
