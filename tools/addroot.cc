// addroot.cc - `tarvex addroot FILE --index N --tree T` and `tarvex
// droproot FILE --index N`: an empty index given a tree of its own, and
// such a tree taken apart (its entries go, and every index of the tree is
// back on the main tree).  FILE is opened exclusively.
#include "tool.h"

namespace tvxtool {
namespace {

int run(const std::string& command, const Words& words, bool add) {
  Args args;
  std::string problem;
  OptionSpec spec{{"index"}, {}};
  if (add) spec.with_value.push_back("tree");
  if (!args.parse(words, spec, &problem)) return usage_error(command, problem);
  if (args.operands().size() != 1) return usage_error(command, command + " needs FILE");
  int exit_code = kExitOk, ndx = 0;
  if (!index_option(command, args, TVX_MAX_INDEX, true, &ndx, &exit_code)) return exit_code;
  long long tree = 0;
  if (add && (!args.has("tree") || !parse_number(args.value("tree"), 1, 50, &tree)))
    return usage_error(command, "--tree needs a tree number 1..50");
  const std::string name = args.operands()[0];
  IndexFile file;
  int rc = file.open_for_writing(name, true);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  const int was = cb->treeof[ndx - 1];
  rc = add ? addroot(cb, ndx, static_cast<int>(tree)) : droproot(cb, ndx);
  if (rc == TVX_E_NODE && !add)
    return report_text(name, "the tree of index " + std::to_string(ndx) + " is damaged at node " +
                                 std::to_string(cb->chknode) + " (finding " + std::to_string(cb->chkcode) +
                                 "); nothing was changed");
  if (rc == TVX_E_RANGE && !add && was == 0)
    return report_text(name, "index " + std::to_string(ndx) + " is on the main tree; nothing to drop");
  if (rc != 0) return report(name, rc);
  rc = file.close();
  if (rc != 0) return report(name, rc);
  const std::string said = add ? "index " + std::to_string(ndx) + " is on tree " + std::to_string(tree) + "\n"
                               : "tree " + std::to_string(was) + " dropped; its indexes are on the main tree\n";
  if (!out(said)) return output_failed(name);
  return kExitOk;
}

}  // namespace

int cmd_addroot(const Words& words) { return run("addroot", words, true); }
int cmd_droproot(const Words& words) { return run("droproot", words, false); }

}  // namespace tvxtool
