// load.cc - `tarvex load FILE --index N [--key-type T] [--create] [--unique]
// [INPUT]`: adds TSV lines (key, record value, data) to an index.
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tool.h"

namespace tvxtool {
namespace {

// Entries added per write bracket: large enough to be fast, small enough
// that other programs get their turn in between.
constexpr int kLinesPerBracket = 1000;

// Reads lines of any bytes (zero bytes included) from a stream.
class LineReader {
 public:
  explicit LineReader(std::FILE* f) : f_(f) {}

  // False at the end of the input; `line` is without its newline (and
  // without a carriage return before it).
  bool next(std::string* line) {
    line->clear();
    for (;;) {
      if (pos_ == end_) {
        end_ = std::fread(buf_, 1, sizeof buf_, f_);
        pos_ = 0;
        if (end_ == 0) {
          if (!line->empty()) break;
          return false;
        }
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      const size_t take = nl ? static_cast<const char*>(nl) - start : end_ - pos_;
      line->append(start, take);
      pos_ += take;
      consumed_ += take;
      if (nl) {
        pos_++;
        consumed_++;
        break;
      }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
  uint64_t consumed() const { return consumed_; }
  bool failed() const { return std::ferror(f_) != 0; }

 private:
  std::FILE* f_;
  char buf_[1 << 16];
  size_t pos_ = 0, end_ = 0;
  uint64_t consumed_ = 0;
};

// One TSV line split into key, record value and data.
bool parse_line(const std::string& line, int type, uint8_t* key, uint32_t* rcval, std::string* data,
                std::string* problem) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() > 3) {
    *problem = "more than three fields (a tab in the data is written \\t)";
    return false;
  }
  if (parse_key(type, fields[0], key, problem) == 0) return false;
  long long v = 0;
  if (fields.size() >= 2 && !parse_number(fields[1], 0, 4294967295LL, &v)) {
    *problem = "the record value is not a number from 0 to 4294967295";
    return false;
  }
  *rcval = static_cast<uint32_t>(v);
  data->clear();
  return fields.size() < 3 || unescape(fields[2], data, problem);
}

const char* add_failure(int rc, bool unique) {
  if (rc == TVX_E_FAIL) return unique ? "the index holds this key already" : "the index holds this key and record value already";
  if (rc == TVX_E_RANGE) return "the data is too long for one entry";
  return nullptr;
}

}  // namespace

int cmd_load(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"index", "key-type"}, {"create", "unique"}}, &problem))
    return usage_error("load", problem);
  if (args.operands().empty() || args.operands().size() > 2) return usage_error("load", "load needs FILE and at most one INPUT");
  int ndx = 0, exit_code = 0;
  if (!index_option("load", args, TVX_MAX_USER_INDEX, true, &ndx, &exit_code)) return exit_code;
  long long wanted_type = -1;
  if (args.has("key-type")) {
    if (!parse_number(args.value("key-type"), 0, 20, &wanted_type) || !keytype_parsable(static_cast<int>(wanted_type)))
      return usage_error("load", "--key-type must be 0..7, 9, 10 or 16..20");
  }
  const std::string name = args.operands()[0];
  const std::string input = args.operands().size() == 2 ? args.operands()[1] : "-";
  const bool unique = args.has("unique");

  // The input first: a missing input must not leave a new, empty file.
  std::FILE* in = stdin;
  uint64_t total = 0;
  if (input != "-") {
    in = std::fopen(input.c_str(), "rb");
    if (!in) return report_text(input, "cannot open the input");
    std::error_code ec;
    total = std::filesystem::file_size(input, ec);
    if (ec) total = 0;
  }
  struct CloseInput {
    std::FILE* f;
    ~CloseInput() {
      if (f != stdin) std::fclose(f);
    }
  } close_input{in};

  IndexFile file;
  std::error_code ec;
  int rc;
  if (args.has("create") && !std::filesystem::exists(name, ec)) {
    rc = file.create(name, ndx, wanted_type < 0 ? 0 : static_cast<int>(wanted_type));
  } else {
    rc = file.open_for_writing(name);
  }
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  const int type = file.keytype(ndx);
  const std::string where = name + ": index " + std::to_string(ndx);
  if (wanted_type >= 0 && wanted_type != type)
    return report(where, TVX_E_KEYTYPE, ("the index has key type " + std::to_string(type) + ", not " +
                                         std::to_string(wanted_type)).c_str());
  if (!keytype_parsable(type))
    return report_text(where, std::string("keys of type ") + std::to_string(type) + " (" + keytype_name(type) +
                                  ") cannot be loaded from text");

  LineReader reader(in);
  Progress progress("loading", total);
  const int64_t started = now_ms();
  uint64_t added = 0, line_no = 0;
  int in_bracket = 0;
  std::string line, data;
  int failure = 0;
  std::string failure_text;
  while (reader.next(&line)) {
    line_no++;
    if (line.empty()) continue;
    uint8_t key[kMaxKeySize] = {};
    uint32_t rcval = 0;
    if (!parse_line(line, type, key, &rcval, &data, &problem)) {
      failure_text = problem;
      break;
    }
    if (in_bracket == 0) {
      rc = strtwrit(cb);
      if (rc != 0) {
        failure = rc;
        break;
      }
    }
    cb->keyorder = 1;  // the key is in host order
    rc = unique ? cunqadd(cb, ndx, key, rcval, data.data(), static_cast<int>(data.size()))
                : cdupadd(cb, ndx, key, rcval, data.data(), static_cast<int>(data.size()));
    if (rc != 0) {
      failure = rc;
      endwrit(cb);
      in_bracket = 0;
      break;
    }
    added++;
    if (++in_bracket == kLinesPerBracket) {
      in_bracket = 0;
      rc = endwrit(cb);
      if (rc != 0) {
        failure = rc;
        break;
      }
      progress.update(reader.consumed(), added);
    }
  }
  if (in_bracket != 0) {
    rc = endwrit(cb);
    if (rc != 0 && failure == 0) failure = rc;
  }
  progress.finish();
  const int64_t elapsed = now_ms() - started;

  const std::string at = (input == "-" ? std::string("standard input") : input) + " line " + std::to_string(line_no);
  int result = kExitOk;
  if (!failure_text.empty()) {
    result = report_text(at, failure_text);
  } else if (failure != 0) {
    result = report(at, failure, add_failure(failure, unique));
  } else if (reader.failed()) {
    result = report_text(input, "cannot read the input");
  }
  rc = file.close();
  if (rc != 0 && result == kExitOk) result = report(name, rc);

  char rate[64] = "";
  if (elapsed >= 50) std::snprintf(rate, sizeof rate, " (%.0f entries/s)", added * 1000.0 / elapsed);
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f", elapsed / 1000.0);
  out("added " + std::to_string(added) + (added == 1 ? " entry" : " entries") + " to index " + std::to_string(ndx) +
      " in " + secs + " s" + rate + "\n");
  return result;
}

}  // namespace tvxtool
