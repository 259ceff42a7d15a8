// recovery.cc - the documented recovery after a crash (see recovery.h).
#include "support/recovery.h"

#include <cstring>

#include "tarvex.h"

namespace tvx::test {
namespace {

void close_block(ControlBlock* cb) {
  if (cb->openstate == 'O' && mclose(cb) != 0) imgclose(cb);
}

}  // namespace

bool write_marker_set(const std::string& path) {
  ControlBlock probe;
  std::memset(&probe, 0, sizeof probe);
  const int rc = bopen(&probe, path.c_str(), 'E', TVX_ACCESS_READ, nullptr);
  close_block(&probe);
  return rc == TVX_E_MARKER;
}

RecoverySteps recover_file(const std::string& path, const std::string& image) {
  RecoverySteps r;
  auto failed = [&](const char* step, int rc) { r.failed = std::string(step) + " gave " + std::to_string(rc); };
  r.marker = write_marker_set(path);
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  int rc = _bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READWRITE);
  if (rc != 0) {
    failed("_bopen", rc);
    return r;
  }
  if (r.marker && !image.empty()) {
    ControlBlock img;
    std::memset(&img, 0, sizeof img);
    rc = _bopen(&img, image.c_str(), 'E', TVX_ACCESS_READWRITE);
    if (rc == 0) {
      r.restored = true;
      rc = imagerest(&cb, &img);
      if (rc == TVX_E_RANGE) {
        r.image_older = true;
        rc = clrwrit(&cb);
      }
      close_block(&img);
    }
    if (rc != 0) failed("imagerest", rc);
  } else if (r.marker) {
    rc = clrwrit(&cb);
    if (rc != 0) failed("clrwrit", rc);
  }
  if (rc == 0) {
    rc = transtst(&cb);
    if (rc == TVX_E_LOGENTRIES) {
      r.rolled_back = true;
      rc = transroll(&cb, nullptr, 0, nullptr);
      if (rc != 0) failed("transroll", rc);
    } else if (rc != 0 && rc != TVX_E_LOGEMPTY) {
      failed("transtst", rc);
    }
  }
  rc = mclose(&cb);
  if (rc != 0) {
    if (r.failed.empty()) failed("mclose", rc);
    imgclose(&cb);
  }
  return r;
}

}  // namespace tvx::test
