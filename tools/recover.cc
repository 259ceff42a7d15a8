// recover.cc - `tarvex recover FILE [--image IMG]`: the recovery after a
// crash, as the library documents it, saying what each step did.
//
//   1. open FILE exclusively for reading and writing (no other process may
//      have it open);
//   2. a write-in-progress marker left by the crash: with --image, undo
//      the torn write access from the backup image (imagerest); without
//      one, or when the image is older than the file (a later write access
//      completed without it, imagerest -2), clear the marker (clrwrit);
//   3. a transaction log left behind (transtst -112): roll it back
//      (transroll);
//   4. close.
// Exit 0 when the file is recovered (or needed nothing), 1 on a failure.
#include "tool.h"

namespace tvxtool {
namespace {

// The marker, read the way every open reads it: bopen refuses the file
// with -40 while it is set.
bool marker_set(const std::string& name) {
  ControlBlock probe{};
  const int rc = bopen(&probe, name.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ, nullptr);
  if (rc == 0 || probe.openstate == 'O') mclose(&probe);
  return rc == TVX_E_MARKER;
}

}  // namespace

int cmd_recover(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"image"}, {}}, &problem)) return usage_error("recover", problem);
  if (args.operands().size() != 1) return usage_error("recover", "recover needs FILE");
  const std::string name = args.operands()[0];
  const bool marked = marker_set(name);

  ControlBlock cb{};
  int rc = _bopen(&cb, name.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE);
  if (rc != 0) return report(name, rc);
  std::string said;
  auto fail = [&](const std::string& what, int code) {
    if (cb.openstate == 'O' && mclose(&cb) != 0) imgclose(&cb);
    if (!said.empty()) out(said);
    return report(name + ": " + what, code);
  };
  if (marked) {
    bool restored = false;
    if (args.has("image")) {
      const std::string image = args.value("image");
      ControlBlock img{};
      rc = _bopen(&img, image.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ);
      if (rc != 0) return fail("image " + image, rc);
      // The counter on disk before imagerest's own write access raises it.
      const uint32_t file_count = cb.updcount, image_count = img.updcount;
      rc = imagerest(&cb, &img);
      imgclose(&img);
      if (rc == TVX_E_RANGE && image_count < file_count) {
        said += "the image " + image + " is older than the file (a later write access completed without it): not used\n";
      } else if (rc != 0) {
        return fail("restoring from " + image, rc);
      } else {
        said += "undid the torn last write access from " + image + "\n";
        restored = true;
      }
    }
    if (!restored) {
      rc = clrwrit(&cb);
      if (rc != 0) return fail("clearing the write marker", rc);
      said += args.has("image") ? "cleared the write-in-progress marker (the last write access may be torn)\n"
                                : "cleared the write-in-progress marker (no image: the last write access may be torn)\n";
    }
  }
  rc = transtst(&cb);
  if (rc == TVX_E_LOGENTRIES) {
    rc = transroll(&cb, nullptr, 0, nullptr);
    if (rc != 0) return fail("rolling back the transaction log", rc);
    said += "rolled back an unfinished transaction\n";
  } else if (rc != 0 && rc != TVX_E_LOGEMPTY) {
    return fail("testing for a transaction log", rc);
  }
  rc = mclose(&cb);
  if (rc != 0) return fail("closing", rc);
  if (said.empty()) said = "nothing to recover\n";
  if (!out(said)) return output_failed(name);
  return kExitOk;
}

}  // namespace tvxtool
