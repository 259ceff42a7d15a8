// recovery.cc - the documented recovery after a crash (see recovery.h).
#include "support/recovery.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tarvex.h"

namespace tvx::test {
namespace {

// Brings a file back after a torn write, using the marker, an optional backup image, the
// transaction log and, where needed, a rebuild. recover_crashed_file runs recover_file first and
// stops if it failed, then decides from the flags it set whether repair_unmarked must check the
// structure. Each control block is zeroed before its open, and a close that fails falls back to
// imgclose.
void close_block(ControlBlock* cb) {
  if (cb->openstate == 'O' && mclose(cb) != 0) imgclose(cb);
}

}  // namespace

bool write_marker_set(const std::string& path) {
  ControlBlock probe;
  std::memset(&probe, 0, sizeof probe);
  const int rc = bopen(&probe, path.c_str(), 'E', TVX_ACCESS_READ, nullptr);
  close_block(&probe);
  // Other refusals give false as well, so false does not prove that the file can be opened.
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
  // The image is used only when the marker is set; without it the file's own state is kept.
  if (r.marker && !image.empty()) {
    ControlBlock img;
    std::memset(&img, 0, sizeof img);
    rc = _bopen(&img, image.c_str(), 'E', TVX_ACCESS_READWRITE);
    if (rc == 0) {
      r.restored = true;
      rc = imagerest(&cb, &img);
      // restored stays true here, so callers need image_older as well to tell an undone write from
      // an accepted one.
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
    // An empty log is as good as a result of 0; only TVX_E_LOGENTRIES leads to a rollback.
    rc = transtst(&cb);
    if (rc == TVX_E_LOGENTRIES) {
      r.rolled_back = true;
      rc = transroll(&cb, nullptr, 0, nullptr);
      if (rc != 0) failed("transroll", rc);
    } else if (rc != 0 && rc != TVX_E_LOGEMPTY) {
      failed("transtst", rc);
    }
  }
  // The close runs even after a failed step, but its error is reported only if no earlier one was,
  // so the first cause stays visible.
  rc = mclose(&cb);
  if (rc != 0) {
    if (r.failed.empty()) failed("mclose", rc);
    imgclose(&cb);
  }
  return r;
}

namespace {

// z_bcheck of the file at `path`: 0 sound, else the finding's code
// (chkcode) with its node; the open's result in *opened, the check's
// failure in *failed.
int check_file(const std::string& path, const TvxKeyDesc* keys, int* node, int* opened, std::string* failed) {
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  int rc = bopen(&cb, path.c_str(), 'E', TVX_ACCESS_READ, keys);
  *opened = rc;
  // The 0 returned here says nothing about the file's state; callers must look at *opened before
  // taking it as sound.
  if (rc != 0) {
    close_block(&cb);
    return 0;
  }
  rc = z_bcheck(&cb, nullptr);
  const int finding = rc == -1 ? cb.chkcode : 0;
  *node = cb.chknode;
  if (rc != 0 && rc != -1) *failed = "z_bcheck gave " + std::to_string(rc);
  close_block(&cb);
  return finding;
}

}  // namespace

RepairSteps repair_unmarked(const std::string& path, const TvxKeyDesc* keys) {
  RepairSteps r;
  r.finding = check_file(path, keys, &r.finding_node, &r.open_rc, &r.failed);
  if (r.finding == 0 || !r.failed.empty()) return r;
  const std::string rebuilt = path + ".rebuilt", rejects = path + ".rejects";
  std::error_code ignored;
  std::filesystem::remove(rebuilt, ignored);
  std::filesystem::remove(rejects, ignored);
  // -30: a damaged leaf; the others are in the new file all the same.
  int rc = cbuild(path.c_str(), rebuilt.c_str(), keys);
  if (rc != 0 && rc != TVX_E_NODE) {
    r.failed = "cbuild gave " + std::to_string(rc);
    return r;
  }
  int node = 0, opened = 0;
  // Both checks of the new file write to the local node and opened, so r.finding_node and
  // r.open_rc keep describing the original file.
  auto check_rebuilt = [&](const char* when) {
    const int finding = check_file(rebuilt, keys, &node, &opened, &r.failed);
    if (opened != 0) r.failed = std::string("bopen of the file ") + when + " gave " + std::to_string(opened);
    return finding;
  };
  if (check_rebuilt("rebuilt") != 0 && r.failed.empty()) {
    r.rejects = true;
    rc = z_ccheck(rebuilt.c_str(), rejects.c_str(), keys, nullptr);
    // Either result is accepted because the second check decides: a finding that is left makes the
    // repair fail.
    if (rc != TVX_E_DAMAGE && rc != 0) r.failed = "z_ccheck gave " + std::to_string(rc);
    else if (const int left = check_rebuilt("repaired"); left != 0 && r.failed.empty())
      r.failed = "the repaired file still has finding " + std::to_string(left) + " at node " + std::to_string(node);
  }
  if (!r.failed.empty()) return r;
  // The old file stays in place until this point, so a failure in any earlier step leaves it under
  // its own name.
  std::filesystem::rename(rebuilt, path, ignored);
  if (ignored) {
    r.failed = "replacing the file gave " + ignored.message();
    return r;
  }
  r.rebuilt = true;
  return r;
}

CrashRecovery recover_crashed_file(const std::string& path, const std::string& image, const TvxKeyDesc* keys,
                                   bool marker_policy) {
  CrashRecovery r;
  if (!image.empty() || write_marker_set(path)) {
    r.steps = recover_file(path, image);
    if (!r.steps.failed.empty()) return r;
  }
  const bool undone = r.steps.restored && !r.steps.image_older;
  const bool taken_as_is = r.steps.marker && !undone;
  // With marker_policy, a clear marker skips the check. With the marker set and an older image,
  // restored and image_older are true, so undone is false, taken_as_is is true and the check runs.
  if (!marker_policy || taken_as_is) {
    r.checked = true;
    r.repair = repair_unmarked(path, keys);
  }
  return r;
}

}  // namespace tvx::test
