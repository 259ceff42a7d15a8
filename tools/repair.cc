// repair.cc - `tarvex repair FILE [--rejects REJECTS]`: takes the leaf
// entries that break the order of an index file out of it (z_ccheck),
// into the new index file REJECTS when given, and says what it did and
// what damage is left for `tarvex rebuild`.
//
// The file is held exclusively for the whole run.  Exit status: 0 the file
// is sound afterwards, 1 damage is left (or the write-in-progress marker
// is set), 2 the repair could not run.
#include <string>

#include "layout.h"
#include "tarvex_messages.h"
#include "tool.h"

namespace tvxtool {
namespace {

// The tree check of the repaired file: "" when sound, else the finding.
std::string remaining_damage(const std::string& name) {
  ControlBlock cb{};
  if (_bopen(&cb, name.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ) != 0) return "the file no longer opens";
  const int rc = bcheck(&cb);
  std::string left;
  if (rc == TVX_E_FAIL)
    left = describe_finding(cb);
  else if (rc != 0)
    left = std::string("the tree check failed: ") + tvx_message(rc);
  if (mclose(&cb) != 0 && cb.openstate == 'O') imgclose(&cb);  // no cached node may outlive the block
  return left;
}

}  // namespace

int cmd_repair(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"rejects"}, {}}, &problem)) return usage_error("repair", problem);
  if (args.operands().size() != 1) return usage_error("repair", "repair needs one FILE");
  const std::string name = args.operands()[0];
  const std::string rejects = args.value("rejects");

  const layout::LeafCounts before = layout::leaf_counts(name);
  int rc;
  {
    Progress bar("repairing", before.empty() ? 0 : before.back().first + 1, "nodes");
    rc = z_ccheck(name.c_str(), rejects.empty() ? nullptr : rejects.c_str(), nullptr, node_progress(&bar));
    node_progress(nullptr);
  }
  if (rc != 0 && rc != TVX_E_DAMAGE && rc != TVX_E_MARKER) {
    if (rc == TVX_E_SEGTABLE)
      report_text(name, "a compound index needs the host's segment table: its rejects file cannot be made "
                        "(repair without --rejects)");
    else
      report(rejects.empty() || rc != TVX_E_EXISTS ? name : rejects, rc);
    return kExitCannotCheck;
  }
  const layout::LeafChange change = layout::leaf_change(before, layout::leaf_counts(name));
  std::string text = name + ": " + std::to_string(change.entries) + " entries rejected";
  if (change.entries) text += " from " + std::to_string(change.leaves.size()) + " leaves";
  if (!rejects.empty()) text += change.entries ? " (kept in " + rejects + ")" : " (" + rejects + " is empty)";
  text += "\n";
  const std::string left = remaining_damage(name);
  if (!left.empty())
    text += name + ": damage the repair does not mend is left: " + left + " (tarvex rebuild makes a new file)\n";
  if (rc == TVX_E_MARKER)
    text += name + ": the write-in-progress marker is set: a write was left unfinished (tarvex recover)\n";
  if (!out(text)) return output_failed(name);
  return left.empty() && rc != TVX_E_MARKER ? kExitOk : kExitFailure;
}

}  // namespace tvxtool
