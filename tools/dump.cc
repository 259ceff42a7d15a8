// dump.cc - `tarvex dump FILE [--index N] [--format text|tsv] [--reverse]`:
// the entries of one or every index in key order.
#include <vector>

#include "tool.h"

namespace tvxtool {
namespace {

constexpr size_t kFlushBytes = 1 << 16;

// Dumps one index; 0 or the library's failure code.
int dump_index(IndexFile* file, int ndx, bool reverse, Style style, std::string* buffer, bool* write_failed) {
  ControlBlock* cb = file->cb();
  std::vector<uint8_t> data(kMaxDataSize);
  int rc = reverse ? clast(cb, ndx, data.data(), kMaxDataSize) : cfirst(cb, ndx, data.data(), kMaxDataSize);
  while (rc == 0) {
    *buffer += entry_line(*file, current_entry(file, ndx, data.data()), style);
    if (buffer->size() >= kFlushBytes) {
      if (!out(*buffer)) {
        *write_failed = true;
        return 0;
      }
      buffer->clear();
    }
    rc = reverse ? cprev(cb, ndx, data.data(), kMaxDataSize) : cnext(cb, ndx, data.data(), kMaxDataSize);
  }
  return rc == TVX_E_FAIL ? 0 : rc;  // -1: the end of the index
}

}  // namespace

int cmd_dump(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"index", "format"}, {"reverse"}}, &problem)) return usage_error("dump", problem);
  if (args.operands().size() != 1) return usage_error("dump", "dump needs one FILE");
  const std::string format = args.value("format", "text");
  if (format != "text" && format != "tsv") return usage_error("dump", "--format is text or tsv");
  int ndx = 0, exit_code = 0;
  if (!index_option("dump", args, TVX_MAX_INDEX, false, &ndx, &exit_code)) return exit_code;
  const Style style = format == "tsv" ? Style::kTsv : Style::kText;
  if (style == Style::kTsv && ndx == 0) return usage_error("dump", "--format tsv needs --index N");
  const std::string name = args.operands()[0];

  IndexFile file;
  int rc = file.open_for_reading(name);
  if (rc != 0) return file.report_open_failure(rc);
  std::string buffer;
  bool write_failed = false;
  const int first = ndx ? ndx : 1, last = ndx ? ndx : TVX_MAX_USER_INDEX;
  for (int n = first; n <= last && rc == 0 && !write_failed; n++) {
    rc = dump_index(&file, n, args.has("reverse"), style, &buffer, &write_failed);
    if (rc != 0) {
      out(buffer);
      return report(name + ": index " + std::to_string(n), rc);
    }
  }
  if (write_failed || !out(buffer)) return report_text(name, "cannot write the output");
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
