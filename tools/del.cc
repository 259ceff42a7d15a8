// del.cc - `tarvex del FILE --index N KEY [--rcval R]`: deletes the entries
// with one key, or the one entry of a key and record value.
#include <cstring>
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

  IndexFile file;
  int rc = file.open_for_writing(name);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  const int type = file.keytype(ndx);
  const std::string where = name + ": index " + std::to_string(ndx);
  uint8_t key[kMaxKeySize] = {};
  if (parse_key(type, key_text, key, &problem) == 0) return report_text(where, problem);

  // One write bracket: no other program changes the index between finding
  // the entries and deleting them.
  rc = strtwrit(cb);
  if (rc != 0) return report(where, rc);
  std::vector<Entry> doomed;
  uint8_t sought[kMaxKeySize];
  std::memcpy(sought, key, sizeof sought);
  rc = cfind(cb, ndx, sought, rcval, nullptr, 0);
  if (rc == 0 || (rc == TVX_FOUND_OTHER_RCVAL && !args.has("rcval"))) {
    while (rc >= 0) {
      const Entry e = current_entry(&file, ndx, nullptr);
      if (cikeycmp(cb, ndx, type, key, e.key) != 0) break;
      doomed.push_back(e);
      if (args.has("rcval")) break;
      rc = cnext(cb, ndx, nullptr, 0);
    }
  }
  if (rc < 0 && rc != TVX_E_FAIL) {
    endwrit(cb);
    return report(where, rc);
  }
  size_t deleted = 0;
  for (Entry& e : doomed) {
    cb->keyorder = 1;
    rc = cdelete(cb, ndx, e.key, e.rcval);
    if (rc != 0) break;
    deleted++;
  }
  const int end_rc = endwrit(cb);
  if (rc == 0) rc = end_rc;
  if (doomed.empty()) return report(where + ": key " + quoted(key_text), TVX_E_FAIL, "no such entry");
  if (rc != 0) {
    report(where, rc);
  } else {
    rc = file.close();
    if (rc != 0) report(name, rc);
  }
  out("deleted " + std::to_string(deleted) + (deleted == 1 ? " entry" : " entries") + " from index " +
      std::to_string(ndx) + "\n");
  return rc == 0 ? kExitOk : kExitFailure;
}

}  // namespace tvxtool
