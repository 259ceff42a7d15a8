// dump.cc - `tarvex dump FILE [--index N] [--from K] [--to K] [--prefix P]
// [--format text|tsv|json] [--reverse]`: the entries of one or every index
// in key order, checked for order on the way.
#include "tool.h"

namespace tvxtool {

// Checks the options before the file is opened, then walks the chosen index, or the user indexes
// in turn when --index is absent, and hands each entry to one EntryOutput. The key range is parsed
// only after the open, because its bounds are read according to the key type the file gives the
// index.
int cmd_dump(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"index", "format", "from", "to", "prefix"}, {"reverse"}}, &problem))
    return usage_error("dump", problem);
  if (args.operands().size() != 1) return usage_error("dump", "dump needs one FILE");
  std::string format;
  int ndx = 0, exit_code = 0;
  if (!format_option("dump", args, {"text", "tsv", "json"}, &format, &exit_code)) return exit_code;
  if (!index_option("dump", args, TVX_MAX_INDEX, false, &ndx, &exit_code)) return exit_code;
  if (format == "tsv" && ndx == 0) return usage_error("dump", "--format tsv needs --index N");
  const bool ranged = args.has("from") || args.has("to") || args.has("prefix");
  // An ndx of 0 means no --index was given. Bounds are text in one index's key type, so they have
  // no meaning across several indexes.
  if (ranged && ndx == 0) return usage_error("dump", "--from, --to and --prefix need --index N");
  const std::string name = args.operands()[0];

  IndexFile file;
  int rc = file.open_for_reading(name);
  if (rc != 0) return file.report_open_failure(rc);
  KeyRange range;
  if (ndx != 0 && !range_options(args, file.keytype(ndx), &range, &problem))
    return usage_error("dump", name + ": index " + std::to_string(ndx) + ": " + problem);
  if (ndx != 0 && index_missing(&file, ndx)) return kExitFailure;

  EntryOutput output(format);
  // With --index 3 the loop runs once, for 3. Without it, it runs from 1 to TVX_MAX_USER_INDEX, so
  // higher indexes are dumped only when named.
  const int first = ndx ? ndx : 1, last = ndx ? ndx : TVX_MAX_USER_INDEX;
  for (int n = first; n <= last; n++) {
    const WalkResult r = walk_index(&file, n, range, args.has("reverse"), true,
                                    [&](const Entry& e) { return output.add(file, e); });
    // The visitor returns what output.add returns, so a stopped walk means the output failed, not
    // the file.
    if (r.stopped) return output_failed(name);
    if (r.code != 0 || !r.problem.empty()) {
      // Entries gathered before the problem are written out ahead of its report.
      output.flush();
      return report_walk(name + ": index " + std::to_string(n), r);
    }
  }
  if (!output.flush()) return output_failed(name);
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
