// load.cc - `tarvex load FILE --index N [--key-type T] [--create]
// [--unique] [--skip-existing] [--keep-going] [--exclusive] [--cache SIZE]
// [INPUT]`: adds TSV lines (key, record value, data) to an index.
//
// Shared (the default), the lines go in write brackets of kLinesPerBracket
// lines, so that other programs get their turn in between.  Exclusive, the
// whole load is one write bracket under write policy 4: nodes stay in the
// cache until the end, and the write-in-progress marker tells a later
// opener (-40) that a load was cut off half-way.
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tool.h"

namespace tvxtool {
namespace {

constexpr int kLinesPerBracket = 1000;
constexpr const char* kDefaultCache = "8M";
constexpr long long kWrappedSpan = 1LL << 31;  // types 3 and 5 keep order below this span

// Reads lines of any bytes (zero bytes included) from a stream or from
// text in memory.
class LineReader {
 public:
  explicit LineReader(std::FILE* f) : f_(f), buf_(1 << 16) {}
  explicit LineReader(const std::string* text) : text_(text) {}

  // False at the end of the input; `line` is without its newline (and
  // without a carriage return before it).
  bool next(std::string* line) {
    line->clear();
    for (;;) {
      if (pos_ == end_ && !fill()) {
        if (!line->empty()) break;
        return false;
      }
      const char* start = data_ + pos_;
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
  bool failed() const { return f_ && std::ferror(f_) != 0; }

 private:
  bool fill() {
    pos_ = 0;
    if (text_) {
      if (data_) return false;
      data_ = text_->data();
      end_ = text_->size();
      return end_ > 0;
    }
    end_ = std::fread(buf_.data(), 1, buf_.size(), f_);
    data_ = buf_.data();
    return end_ > 0;
  }

  std::FILE* f_ = nullptr;
  const std::string* text_ = nullptr;
  std::vector<char> buf_;
  const char* data_ = nullptr;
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

// A key of type 3 or 5 and where it came from, for the span test.
struct Extreme {
  bool set = false;
  long long value = 0;
  std::string where;
};

// Keys of types 3 and 5 compare by their wrapped difference: keys 2^31 or
// more apart make an index whose searches miss entries.  The whole input
// and the keys the index holds already must therefore lie less than 2^31
// apart (as signed numbers).  Empty when they do; else why not.
std::string wrapped_span_problem(IndexFile* file, int ndx, const std::string& text, const std::string& source) {
  Extreme lo, hi;
  auto note = [&](long long v, const std::string& where) {
    if (!lo.set || v < lo.value) lo = {true, v, where};
    if (!hi.set || v > hi.value) hi = {true, v, where};
  };
  LineReader reader(&text);
  std::string line, data, problem;
  uint64_t line_no = 0;
  while (reader.next(&line)) {
    line_no++;
    uint8_t key[kMaxKeySize];
    uint32_t rcval;
    if (!line.empty() && parse_line(line, file->keytype(ndx), key, &rcval, &data, &problem))
      note(key_int32(key), source + " line " + std::to_string(line_no));
  }
  // The index's first and last keys: its smallest and greatest while it
  // is in order.
  ControlBlock* cb = file->cb();
  uint8_t key[kMaxKeySize];
  if (cfirst(cb, ndx, nullptr, 0) == 0) {
    getcurkey(cb, ndx, key);
    if (file->reversed()) key_byteswap(file->keytype(ndx), key);
    note(key_int32(key), "the index (holds)");
    if (clast(cb, ndx, nullptr, 0) == 0) {
      getcurkey(cb, ndx, key);
      if (file->reversed()) key_byteswap(file->keytype(ndx), key);
      note(key_int32(key), "the index (holds)");
    }
  }
  if (!lo.set || hi.value - lo.value < kWrappedSpan) return "";
  auto has = [](const Extreme& e) {
    return e.where == "the index (holds)" ? "the index holds " + std::to_string(e.value)
                                          : e.where + " has " + std::to_string(e.value);
  };
  return std::string("keys of type ") + std::to_string(file->keytype(ndx)) +
         " must lie less than 2^31 apart (as signed 32-bit numbers), or searches in the index miss entries: " +
         has(lo) + ", " + has(hi) + "; nothing was added";
}

const char* add_failure(int rc, bool unique) {
  if (rc == TVX_E_FAIL) return unique ? "the index holds this key already" : "the index holds this key and record value already";
  if (rc == TVX_E_RANGE) return "the data is too long for one entry";
  return nullptr;
}

// What a load did.
struct Tally {
  uint64_t added = 0, skipped = 0, bad = 0;
};

class Loader {
 public:
  Loader(IndexFile* file, int ndx, bool unique, bool skip_existing)
      : cb_(file->cb()), ndx_(ndx), unique_(unique), skip_existing_(skip_existing) {}

  // Adds one entry: 0 added, 1 skipped, or the library's refusal.
  int add(uint8_t* key, uint32_t rcval, const std::string& data) {
    uint8_t copy[kMaxKeySize];
    if (skip_existing_ && unique_) std::memcpy(copy, key, sizeof copy);
    const int len = static_cast<int>(data.size());
    int rc = unique_ ? cunqadd(cb_, ndx_, key, rcval, data.data(), len) : cdupadd(cb_, ndx_, key, rcval, data.data(), len);
    if (rc != TVX_E_FAIL || !skip_existing_) return rc;
    if (!unique_) return 1;  // this key and record value are there
    // Unique keys: skipped only when the entry itself is there.
    rc = cfind(cb_, ndx_, copy, rcval, nullptr, 0);
    return rc == 0 ? 1 : rc < TVX_E_FAIL ? rc : TVX_E_FAIL;
  }

 private:
  ControlBlock* cb_;
  int ndx_;
  bool unique_, skip_existing_;
};

}  // namespace

int cmd_load(const Words& words) {
  Args args;
  std::string problem;
  const OptionSpec spec{{"index", "key-type", "cache"}, {"create", "unique", "skip-existing", "keep-going", "exclusive"}};
  if (!args.parse(words, spec, &problem)) return usage_error("load", problem);
  if (args.operands().empty() || args.operands().size() > 2) return usage_error("load", "load needs FILE and at most one INPUT");
  int ndx = 0, exit_code = 0;
  if (!index_option("load", args, TVX_MAX_USER_INDEX, true, &ndx, &exit_code)) return exit_code;
  long long wanted_type = -1;
  if (args.has("key-type")) {
    if (!parse_number(args.value("key-type"), 0, 20, &wanted_type) || !keytype_parsable(static_cast<int>(wanted_type)))
      return usage_error("load", "--key-type must be 0..7, 9, 10 or 16..20");
  }
  int buffers = 0;
  if (!parse_cache_size(args.value("cache", kDefaultCache), &buffers))
    return usage_error("load", "--cache is a size: bytes, or a number with K, M or G");
  const std::string name = args.operands()[0];
  const std::string input = args.operands().size() == 2 ? args.operands()[1] : "-";
  const std::string source = input == "-" ? std::string("standard input") : input;
  const bool unique = args.has("unique"), keep_going = args.has("keep-going"), exclusive = args.has("exclusive");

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

  if (cibufnum(buffers) != 0) return report_text(name, "the node cache cannot be set to " + args.value("cache", kDefaultCache));
  IndexFile file;
  std::error_code ec;
  int rc;
  const bool create = args.has("create") && !std::filesystem::exists(name, ec);
  if (create) {
    rc = file.create(name, ndx, wanted_type < 0 ? 0 : static_cast<int>(wanted_type), exclusive);
  } else {
    rc = file.open_for_writing(name, exclusive);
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

  // Keys of types 3 and 5 are checked as a whole before anything is added.
  std::string text;
  if (keytype_wrapped(type)) {
    std::vector<char> chunk(1 << 16);
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) text.append(chunk.data(), n);
    if (std::ferror(in)) return report_text(source, "cannot read the input");
    total = text.size();
    rc = strtread(cb);
    if (rc != 0) return report(where, rc);
    problem = wrapped_span_problem(&file, ndx, text, source);
    rc = endread(cb);
    if (rc != 0) return report(where, rc);
    if (!problem.empty()) {
      if (create && file.close() == 0) std::filesystem::remove(name, ec);  // made for nothing
      return report_text(where, problem);
    }
  }
  LineReader reader = keytype_wrapped(type) ? LineReader(&text) : LineReader(in);

  // Exclusive: one bracket for the whole load, nodes written at its end.
  if (exclusive && (rc = csetfile(cb, TVX_POLICY_MARKER)) != 0) return report(where, rc);
  const int per_bracket = exclusive ? 0 : kLinesPerBracket;
  Loader loader(&file, ndx, unique, args.has("skip-existing"));
  Progress progress("loading", total);
  const int64_t started = now_ms();
  Tally tally;
  uint64_t line_no = 0;
  int in_bracket = 0;
  bool bracket = false;
  std::string line, data;
  int failure = 0;
  std::string failure_text, failure_at;
  while (reader.next(&line)) {
    line_no++;
    if (line.empty()) continue;
    const std::string at = source + " line " + std::to_string(line_no);
    uint8_t key[kMaxKeySize] = {};
    uint32_t rcval = 0;
    if (!parse_line(line, type, key, &rcval, &data, &problem)) {
      tally.bad++;
      if (!keep_going) {
        failure_text = problem, failure_at = at;
        break;
      }
      report_text(at, problem);
      continue;
    }
    if (!bracket) {
      if ((rc = strtwrit(cb)) != 0) {
        failure = rc, failure_at = where;
        break;
      }
      bracket = true;
    }
    rc = loader.add(key, rcval, data);
    if (rc == 1) {
      tally.skipped++;
    } else if (rc == TVX_E_FAIL || rc == TVX_E_RANGE) {  // this line's entry is refused
      tally.bad++;
      if (!keep_going) {
        failure = rc, failure_at = at;
        break;
      }
      report(at, rc, add_failure(rc, unique));
    } else if (rc != 0) {
      failure = rc, failure_at = at;
      break;
    } else {
      tally.added++;
    }
    if (per_bracket != 0 && ++in_bracket == per_bracket) {
      in_bracket = 0;
      bracket = false;
      if ((rc = endwrit(cb)) != 0) {
        failure = rc, failure_at = where;
        break;
      }
      progress.update(reader.consumed(), tally.added);
    } else if (per_bracket == 0 && (line_no & 1023) == 0) {
      progress.update(reader.consumed(), tally.added);
    }
  }
  if (bracket) {
    rc = endwrit(cb);
    if (rc != 0 && failure == 0) failure = rc, failure_at = where;
  }
  progress.finish();

  int result = kExitOk;
  if (!failure_text.empty()) {
    result = report_text(failure_at, failure_text);
  } else if (failure != 0) {
    result = report(failure_at, failure, add_failure(failure, unique));
  } else if (reader.failed()) {
    result = report_text(source, "cannot read the input");
  } else if (tally.bad != 0) {
    result = kExitFailure;  // each bad line was named as it came
  }
  rc = file.close();
  if (rc != 0 && result == kExitOk) result = report(name, rc);
  const int64_t elapsed = now_ms() - started;

  char rate[64] = "";
  if (elapsed >= 50) std::snprintf(rate, sizeof rate, " (%.0f entries/s)", tally.added * 1000.0 / elapsed);
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f", elapsed / 1000.0);
  const std::string summary = "added " + std::to_string(tally.added) + (tally.added == 1 ? " entry" : " entries") +
                              " to index " + std::to_string(ndx) + " (skipped " + std::to_string(tally.skipped) +
                              ", bad lines " + std::to_string(tally.bad) + ") in " + secs + " s" + rate + "\n";
  if (!out(summary)) return output_failed(name);
  return result;
}

}  // namespace tvxtool
