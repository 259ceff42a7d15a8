// count.cc - `tarvex count FILE --index N [--from K] [--to K] [--prefix P]`:
// the number of entries of an index or of a key range, checked for order
// as dump checks it.
#include "tool.h"

namespace tvxtool {

int cmd_count(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"index", "from", "to", "prefix"}, {}}, &problem)) return usage_error("count", problem);
  if (args.operands().size() != 1) return usage_error("count", "count needs one FILE");
  int ndx = 0, exit_code = 0;
  if (!index_option("count", args, TVX_MAX_INDEX, true, &ndx, &exit_code)) return exit_code;
  const std::string name = args.operands()[0];
  const std::string where = name + ": index " + std::to_string(ndx);

  IndexFile file;
  int rc = file.open_for_reading(name);
  if (rc != 0) return file.report_open_failure(rc);
  KeyRange range;
  if (!range_options(args, file.keytype(ndx), &range, &problem)) return usage_error("count", where + ": " + problem);
  if (index_missing(&file, ndx)) return kExitFailure;
  const WalkResult r = walk_index(&file, ndx, range, false, false, [](const Entry&) { return true; });
  if (r.code != 0 || !r.problem.empty()) return report_walk(where, r);
  if (!out(std::to_string(r.entries) + "\n")) return output_failed(name);
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
