// get.cc - `tarvex get FILE --index N KEY [--rcval R] [--format
// text|tsv|json]`, or with --from/--to/--prefix instead of KEY: the
// entries of one key or of a key range.
#include "tool.h"

namespace tvxtool {

// Looks up entries in one of two modes that share the same visitor and the same error handling:
// walk_key for a KEY operand, walk_index for a range. The operand count selects the mode, and the
// checks at the top make sure that exactly one of KEY and the range options is present before the
// file is opened.
int cmd_get(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"index", "rcval", "format", "from", "to", "prefix"}, {}}, &problem))
    return usage_error("get", problem);
  const bool ranged = args.has("from") || args.has("to") || args.has("prefix");
  const size_t operands = args.operands().size();
  if (operands == 0 || operands > 2) return usage_error("get", "get needs FILE and KEY");
  if (operands == 1 && !ranged) return usage_error("get", "get needs KEY, or --from, --to or --prefix");
  if (operands == 2 && ranged) return usage_error("get", "give KEY or --from, --to and --prefix, not both");
  // A record value narrows a single key to one entry. Only walk_key takes it, so with a range it
  // would have no effect.
  if (args.has("rcval") && operands != 2) return usage_error("get", "--rcval goes with KEY");
  std::string format;
  int ndx = 0, exit_code = 0;
  if (!format_option("get", args, {"text", "tsv", "json"}, &format, &exit_code)) return exit_code;
  if (!index_option("get", args, TVX_MAX_INDEX, true, &ndx, &exit_code)) return exit_code;
  uint32_t rcval = 0;
  if (!rcval_option("get", args, &rcval, &exit_code)) return exit_code;
  const std::string name = args.operands()[0];
  const std::string where = name + ": index " + std::to_string(ndx);

  IndexFile file;
  int rc = file.open_for_reading(name);
  if (rc != 0) return file.report_open_failure(rc);
  const int type = file.keytype(ndx);
  KeyRange range;
  uint8_t key[kMaxKeySize] = {};
  // parse_key returns the key's length, so 0 can only mean failure. Even an empty string key has
  // length 1, for its terminator.
  if (operands == 2 && parse_key(type, args.operands()[1], key, &problem) == 0) return usage_error("get", where + ": " + problem);
  if (ranged && !range_options(args, type, &range, &problem)) return usage_error("get", where + ": " + problem);
  if (index_missing(&file, ndx)) return kExitFailure;

  EntryOutput output(format);
  uint64_t shown = 0;
  // Counts every entry visited, so that a walk without matches can be told from one that printed
  // something.
  const Visitor show = [&](const Entry& e) {
    shown++;
    return output.add(file, e);
  };
  // A null rcval pointer asks for the key whatever its record values. The pointer is passed only
  // when --rcval was given, so an explicit --rcval 0 still counts as a filter.
  const WalkResult r = operands == 2 ? walk_key(&file, ndx, key, args.has("rcval") ? &rcval : nullptr, true, show)
                                     : walk_index(&file, ndx, range, false, true, show);
  if (r.stopped) return output_failed(name);
  if (r.code != 0 || !r.problem.empty()) {
    output.flush();
    return report_walk(where, r);
  }
  // Finding nothing is a failure here, reported with TVX_E_FAIL. Nothing has been added to the
  // output at this point, so there is nothing to flush.
  if (shown == 0) {
    std::string what = ranged ? std::string("the range") : "key " + quoted(args.operands()[1]);
    if (args.has("rcval")) what += " rcval " + std::to_string(rcval);
    return report(where + ": " + what, TVX_E_FAIL, ranged ? "no entries" : "no such entry");
  }
  if (!output.flush()) return output_failed(name);
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
