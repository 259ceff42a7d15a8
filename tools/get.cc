// get.cc - `tarvex get FILE --index N KEY [--rcval R] [--format text|tsv]`:
// the entries with one key.
#include <cstring>
#include <vector>

#include "tool.h"

namespace tvxtool {

int cmd_get(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"index", "rcval", "format"}, {}}, &problem)) return usage_error("get", problem);
  if (args.operands().size() != 2) return usage_error("get", "get needs FILE and KEY");
  const std::string format = args.value("format", "text");
  if (format != "text" && format != "tsv") return usage_error("get", "--format is text or tsv");
  int ndx = 0, exit_code = 0;
  if (!index_option("get", args, TVX_MAX_INDEX, true, &ndx, &exit_code)) return exit_code;
  uint32_t rcval = 0;
  if (!rcval_option("get", args, &rcval, &exit_code)) return exit_code;
  const std::string name = args.operands()[0];
  const std::string& key_text = args.operands()[1];
  const Style style = format == "tsv" ? Style::kTsv : Style::kText;

  IndexFile file;
  int rc = file.open_for_reading(name);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  const int type = file.keytype(ndx);
  const std::string where = name + ": index " + std::to_string(ndx);
  uint8_t key[kMaxKeySize] = {};
  if (parse_key(type, key_text, key, &problem) == 0) return report_text(where, problem);

  std::vector<uint8_t> data(kMaxDataSize);
  uint8_t sought[kMaxKeySize];
  std::memcpy(sought, key, sizeof sought);  // the find works on its own copy
  rc = cfind(cb, ndx, sought, rcval, data.data(), kMaxDataSize);
  const bool found = rc == 0 || (rc == TVX_FOUND_OTHER_RCVAL && !args.has("rcval"));
  if (rc < 0 && rc != TVX_E_FAIL) return report(where, rc);
  if (!found) return report(where + ": key " + quoted(key_text), TVX_E_FAIL, "no such entry");

  std::string text;
  while (rc >= 0) {
    const Entry e = current_entry(&file, ndx, data.data());
    if (cikeycmp(cb, ndx, type, key, e.key) != 0) break;
    text += entry_line(file, e, style);
    if (args.has("rcval")) break;
    rc = cnext(cb, ndx, data.data(), kMaxDataSize);
  }
  if (rc < 0 && rc != TVX_E_FAIL) {
    out(text);
    return report(where, rc);
  }
  if (!out(text)) return report_text(name, "cannot write the output");
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
