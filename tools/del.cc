// del.cc - `tarvex del FILE --index N KEY [--rcval R]`: deletes the entries
// with one key, or the one entry of a key and record value.
#include <vector>

#include "tool.h"

namespace tvxtool {

int cmd_del(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"index", "rcval"}, {}}, &problem)) return usage_error("del", problem);
  if (args.operands().size() != 2) return usage_error("del", "del needs FILE and KEY");
  int ndx = 0, exit_code = 0;
  if (!index_option("del", args, TVX_MAX_USER_INDEX, true, &ndx, &exit_code)) return exit_code;
  uint32_t rcval = 0;
  if (!rcval_option("del", args, &rcval, &exit_code)) return exit_code;
  const std::string name = args.operands()[0];
  const std::string& key_text = args.operands()[1];
  const std::string where = name + ": index " + std::to_string(ndx);

  IndexFile file;
  int rc = file.open_for_writing(name);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  uint8_t key[kMaxKeySize] = {};
  if (parse_key(file.keytype(ndx), key_text, key, &problem) == 0) return usage_error("del", where + ": " + problem);

  // One write bracket: no other program changes the index between finding
  // the entries and deleting them.
  rc = strtwrit(cb);
  if (rc != 0) return report(where, rc);
  std::vector<Entry> doomed;
  const WalkResult r = walk_key(&file, ndx, key, args.has("rcval") ? &rcval : nullptr, false, [&](const Entry& e) {
    doomed.push_back(e);
    return true;
  });
  if (r.code != 0 || !r.problem.empty()) {
    endwrit(cb);
    return report_walk(where, r);
  }
  size_t deleted = 0;
  for (Entry& e : doomed) {
    rc = cdelete(cb, ndx, e.key, e.rcval);  // the key in host order, as cdelete takes it
    if (rc != 0) break;
    deleted++;
  }
  const int end_rc = endwrit(cb);
  if (rc == 0) rc = end_rc;
  if (doomed.empty()) {
    std::string what = "key " + quoted(key_text);
    if (args.has("rcval")) what += " rcval " + std::to_string(rcval);
    return report(where + ": " + what, TVX_E_FAIL, "no such entry");
  }
  if (rc != 0) {
    report(where, rc);
  } else {
    rc = file.close();
    if (rc != 0) report(name, rc);
  }
  if (!out("deleted " + std::to_string(deleted) + (deleted == 1 ? " entry" : " entries") + " from index " +
           std::to_string(ndx) + "\n"))
    return output_failed(name);
  return rc == 0 ? kExitOk : kExitFailure;
}

}  // namespace tvxtool
