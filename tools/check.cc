// check.cc - `tarvex check FILE`: the consistency checks of an index file,
// read-only, with every finding in plain words.
//
// Three looks at the file, none of which changes it:
//  - the library's tree check (z_bcheck) on a shared read-only open: the
//    first fault of the trees or the free-node list, with its node;
//  - the leaf walk of the repair (z_ccheck) on a copy of the file made
//    inside a read bracket: how many entries `tarvex repair` would take
//    out, and of which leaves (a file that cannot be copied, such as a
//    host storage stream, is said so on stderr and not counted);
//  - a walk of every index 1..45 in key order that tests each key also
//    against the index's first and last keys: keys of types 3 and 5 that
//    lie 2^31 or more apart, and not-a-number float keys, compare in order
//    with their neighbours while searches in the index miss entries, which
//    neither library check can see.
// Exit status: 0 sound, 1 findings, 2 the file could not be checked.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "layout.h"
#include "tarvex_messages.h"
#include "tool.h"

namespace tvxtool {
namespace {

// The tree check; false when it could not run.
bool check_trees(IndexFile* file, std::vector<std::string>* findings, std::string* error) {
  Progress bar("checking trees", file->block().nodenext, "nodes");
  const int rc = z_bcheck(file->cb(), node_progress(&bar));
  node_progress(nullptr);
  bar.finish();
  if (rc == TVX_E_FAIL) {
    findings->push_back(describe_finding(file->block()));
    return true;
  }
  if (rc != 0) *error = std::string("the tree check failed: ") + tvx_message(rc) + " (" + std::to_string(rc) + ")";
  return rc == 0;
}

std::string leaf_list(const std::vector<uint32_t>& leaves) {
  std::string text;
  for (size_t i = 0; i < leaves.size() && i < 8; ++i) text += (i ? ", " : "") + std::to_string(leaves[i]);
  if (leaves.size() > 8) text += " and " + std::to_string(leaves.size() - 8) + " more";
  return text;
}

// Copies the index file `from` to `to`: the header, the write-in-progress
// marker and the nodes.  The bytes between them are only lock targets
// (never written, and unreadable while another opener holds a lock on
// them where locks are mandatory); the copy has zeros there.  `to` is
// created only where no file of that name is (kNotMade otherwise).
enum class Copied { kDone, kNotMade, kFailed };
Copied copy_index_file(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return Copied::kNotMade;
  std::FILE* out = create_new_file(to);
  if (!out) {
    std::fclose(in);
    return Copied::kNotMade;
  }
  bool ok = true;
  std::vector<uint8_t> buf(1 << 16);
  auto part = [&](uint64_t at, uint64_t len) {  // UINT64_MAX: to the end
    if (!ok || !seek_to(in, at) || !seek_to(out, at)) {
      ok = false;
      return;
    }
    while (len > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(len, buf.size()));
      const size_t got = std::fread(buf.data(), 1, want, in);
      if (got && std::fwrite(buf.data(), 1, got, out) != got) {
        ok = false;
        return;
      }
      if (got < want) return;  // the end of the file
      len -= got;
    }
  };
  part(0, layout::kHeaderSize);
  part(layout::kMarkerOffset, 2);
  part(layout::kFirstNodeOffset, UINT64_MAX);
  if (std::fclose(out) != 0) ok = false;
  std::fclose(in);
  return ok ? Copied::kDone : Copied::kFailed;
}

// The repair's leaf walk on a copy of the file, made while read access
// keeps writers out.
void check_leaves(IndexFile* file, std::vector<std::string>* findings) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A name of its own: several checks may run at once, and the folder is
  // shared with other users; the copy is created only where no file is.
  const fs::path dir = fs::temp_directory_path(ec);
  std::random_device random;
  fs::path copy;
  bool copied = !ec && strtread(file->cb()) == 0;
  if (copied) {
    Copied made = Copied::kNotMade;
    for (int attempt = 0; attempt < 8 && made == Copied::kNotMade; attempt++) {
      copy = dir / ("tarvex-check-" + std::to_string(now_ms()) + "-" + std::to_string(random()) + ".tmp");
      made = copy_index_file(file->name(), copy.string());
    }
    if (made == Copied::kNotMade) copy.clear();  // nothing of ours to remove
    copied = made == Copied::kDone;
    endread(file->cb());
  }
  if (!copied) {
    if (!copy.empty()) fs::remove(copy, ec);
    report_text(file->name(), "the leaf order was not checked: the file could not be copied");
    return;
  }
  const auto before = layout::leaf_counts(copy.string());
  Progress bar("checking leaves", file->block().nodenext, "nodes");
  const int rc = z_ccheck(copy.string().c_str(), nullptr, nullptr, node_progress(&bar));
  node_progress(nullptr);
  bar.finish();
  const layout::LeafChange change = layout::leaf_change(before, layout::leaf_counts(copy.string()));
  fs::remove(copy, ec);
  if (rc == TVX_E_DAMAGE && change.entries)
    findings->push_back("leaves " + leaf_list(change.leaves) + ": " + std::to_string(change.entries) +
                        " entries out of order or of broken fragment chains (tarvex repair takes them out)");
  else if (rc != 0 && rc != TVX_E_DAMAGE && rc != TVX_E_MARKER)
    report(file->name() + ": the leaf order was not checked", rc);
}

// Keys that compare in order only with their neighbours.
void check_index_order(IndexFile* file, std::vector<std::string>* findings) {
  for (int ndx = 1; ndx <= TVX_MAX_USER_INDEX; ++ndx) {
    if (!keytype_parsable(file->keytype(ndx))) continue;
    uint8_t data[16];
    if (cfirst(file->cb(), ndx, data, sizeof data) != 0) continue;
    const WalkResult r = walk_index(file, ndx, KeyRange{}, false, false, [](const Entry&) { return true; });
    if (!r.problem.empty()) findings->push_back("index " + std::to_string(ndx) + ": " + r.problem);
  }
}

}  // namespace

int cmd_check(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{}, {}}, &problem)) return usage_error("check", problem);
  if (args.operands().size() != 1) return usage_error("check", "check needs one FILE");
  const std::string name = args.operands()[0];

  IndexFile file;
  int rc = file.open_for_reading(name, true);
  if (rc != 0) {
    file.report_open_failure(rc);
    return kExitCannotCheck;
  }
  std::vector<std::string> findings;
  if (file.cut_off())
    findings.push_back("the file has " + std::to_string(file.actual_size()) + " bytes, its header says " +
                       std::to_string(file.expected_size()));
  {
    layout::RawFile raw;
    if (strtread(file.cb()) == 0) {
      if (raw.open(name) && raw.marker_set())
        findings.push_back("the write-in-progress marker is set: a write was left unfinished (tarvex recover)");
      endread(file.cb());
    }
  }
  std::string error;
  if (!check_trees(&file, &findings, &error)) {
    report_text(name, error);
    return kExitCannotCheck;
  }
  check_leaves(&file, &findings);
  check_index_order(&file, &findings);
  rc = file.close();
  if (rc != 0) {
    report(name, rc);
    return kExitCannotCheck;
  }

  std::string text;
  for (const std::string& f : findings) text += name + ": " + f + "\n";
  text += findings.empty() ? name + ": sound\n" : name + ": " + std::to_string(findings.size()) + " finding" +
                                                      (findings.size() == 1 ? "" : "s") + "\n";
  if (!out(text)) return output_failed(name);
  return findings.empty() ? kExitOk : kExitFailure;
}

}  // namespace tvxtool
