// recovery.cc - the documented recovery after a crash (see recovery.h).
#include "reliability/recovery.h"

#include <cstring>

namespace tvx::test::rel {

bool marker_set(const std::string& path) {
  ControlBlock probe;
  std::memset(&probe, 0, sizeof probe);
  const int rc = bopen(&probe, path.c_str(), 'E', TVX_ACCESS_READ, nullptr);
  if (probe.openstate == 'O' && mclose(&probe) != 0) imgclose(&probe);
  return rc == TVX_E_MARKER;
}

Recovery recover_after_crash(const std::string& path, const std::string& image) {
  Recovery r;
  auto fail = [&](const std::string& what, int rc) {
    r.violations.push_back({"recovery-failed", what + " gave " + std::to_string(rc)});
  };
  const bool marked = marker_set(path);
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  int rc = _bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READWRITE);
  if (rc != 0) {
    fail("_bopen", rc);
    return r;
  }
  if (marked && image.empty()) {
    rc = clrwrit(&cb);
  } else if (marked) {
    ControlBlock img;
    std::memset(&img, 0, sizeof img);
    rc = _bopen(&img, image.c_str(), 'E', TVX_ACCESS_READWRITE);
    if (rc == 0) {
      rc = imagerest(&cb, &img);
      r.restored = true;
      if (rc == TVX_E_RANGE) {
        // The image holds an earlier write access: this one changed nothing yet.
        r.image_older = true;
        rc = clrwrit(&cb);
      }
      if (mclose(&img) != 0) imgclose(&img);
    }
    if (rc != 0) fail("imagerest", rc);
  }
  if (rc == 0) {
    rc = transtst(&cb);
    if (rc == TVX_E_LOGENTRIES) {
      r.rolled_back = true;
      rc = transroll(&cb, nullptr, 0, nullptr);
      if (rc != 0) fail("transroll", rc);
    } else if (rc != 0 && rc != TVX_E_LOGEMPTY) {
      fail("transtst", rc);
    }
  }
  rc = mclose(&cb);
  if (rc != 0) {
    fail("mclose", rc);
    imgclose(&cb);
  }
  return r;
}

}  // namespace tvx::test::rel
