// common.cc - arguments, failure reports, opening index files, output.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "layout.h"
#include "tarvex_messages.h"
#include "tool.h"

namespace tvxtool {

// ---- arguments ------------------------------------------------------------------

bool Args::parse(const Words& words, const OptionSpec& spec, std::string* error) {
  auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  };
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    if (options_ended || w.size() < 2 || w.compare(0, 2, "--") != 0) {
      operands_.push_back(w);
      continue;
    }
    if (w == "--") {
      options_ended = true;
      continue;
    }
    std::string name = w.substr(2);
    std::string val;
    bool inline_value = false;
    const size_t eq = name.find('=');
    if (eq != std::string::npos) {
      val = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    if (listed(spec.flags, name)) {
      if (inline_value) {
        *error = "option --" + name + " takes no value";
        return false;
      }
      options_[name] = "";
    } else if (listed(spec.with_value, name)) {
      if (!inline_value) {
        if (i + 1 >= words.size()) {
          *error = "option --" + name + " needs a value";
          return false;
        }
        val = words[++i];
      }
      options_[name] = val;
    } else {
      *error = "unknown option " + w;
      return false;
    }
  }
  return true;
}

std::string Args::value(const std::string& name, const std::string& fallback) const {
  auto it = options_.find(name);
  return it == options_.end() ? fallback : it->second;
}

int usage_error(const std::string& command, const std::string& problem) {
  std::fprintf(stderr, "tarvex: %s\n%s", problem.c_str(), usage_text(command).c_str());
  return kExitUsage;
}

bool parse_number(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty() || text.size() > 20) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 9999999999LL) return false;  // far beyond every range used here
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool index_option(const std::string& command, const Args& args, int max, bool required, int* ndx,
                  int* exit_code) {
  if (!args.has("index")) {
    if (!required) return true;
    *exit_code = usage_error(command, command + " needs --index N");
    return false;
  }
  long long v = 0;
  if (!parse_number(args.value("index"), 1, max, &v)) {
    *exit_code = usage_error(command, "--index must be a number from 1 to " + std::to_string(max));
    return false;
  }
  *ndx = static_cast<int>(v);
  return true;
}

bool rcval_option(const std::string& command, const Args& args, uint32_t* rcval, int* exit_code) {
  long long v = 0;
  if (args.has("rcval") && !parse_number(args.value("rcval"), 0, 4294967295LL, &v)) {
    *exit_code = usage_error(command, "--rcval must be a number from 0 to 4294967295");
    return false;
  }
  *rcval = static_cast<uint32_t>(v);
  return true;
}

// ---- failures ---------------------------------------------------------------------

int report(const std::string& context, int code, const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "tarvex: %s: %s (%d)\n", context.c_str(), message ? message : tvx_message(code),
               code);
  return kExitFailure;
}

int report_text(const std::string& context, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "tarvex: %s: %s\n", context.c_str(), text.c_str());
  return kExitFailure;
}

// ---- index files ------------------------------------------------------------------

int IndexFile::open_shared(const std::string& name, int access) {
  if (open_) close();
  name_ = name;
  // Readers open with _bopen: bopen runs a write bracket for its checks,
  // which waits for other writers and raises the update counter, and a
  // reading command changes nothing.  Readers check the marker themselves.
  int rc = _bopen(&cb_, name.c_str(), TVX_MODE_SHARED, TVX_ACCESS_READ);
  if (rc != 0) return rc;
  if (access == TVX_ACCESS_READ) {
    open_ = true;
    return 0;
  }
  // Writers: the read-only open told the key types of the file's indexes;
  // bopen names them back, as a host does with its key descriptors, and
  // refuses a file left in the middle of a write.
  keydesc_.clear();
  for (int n = 1; n <= TVX_MAX_USER_INDEX; n++) {
    if (keytype(n) != 0) keydesc_.push_back(TvxKeyDesc{static_cast<uint8_t>(n), cb_.keytypes[n], nullptr});
  }
  keydesc_.push_back(TvxKeyDesc{0, 0, nullptr});
  rc = mclose(&cb_);
  if (rc != 0) return rc;
  rc = bopen(&cb_, name.c_str(), TVX_MODE_SHARED, access, keydesc_.data());
  if (rc != 0) return rc;
  open_ = true;
  return 0;
}

int IndexFile::open_for_reading(const std::string& name, bool allow_marker) {
  int rc = open_shared(name, TVX_ACCESS_READ);
  if (rc != 0 || allow_marker) return rc;
  // As a writer's open would, refuse a file that a writer left half-way;
  // inside a read bracket a live writer has finished and cleared it.
  rc = strtread(&cb_);
  if (rc != 0) return rc;
  layout::RawFile raw;
  const bool marked = raw.open(name) && raw.marker_set();
  rc = endread(&cb_);
  if (rc == 0 && marked) rc = TVX_E_MARKER;
  if (rc != 0) close();
  return rc;
}

int IndexFile::open_for_writing(const std::string& name) { return open_shared(name, TVX_ACCESS_READWRITE); }

int IndexFile::create(const std::string& name, int ndx, int keytype) {
  if (open_) close();
  name_ = name;
  keydesc_ = {TvxKeyDesc{static_cast<uint8_t>(ndx), static_cast<uint8_t>(keytype), nullptr},
              TvxKeyDesc{0, 0, nullptr}};
  int rc = bcreate(&cb_, name.c_str(), TVX_MODE_SHARED, TVX_ORDER_HOST, keydesc_.data());
  if (rc != 0) return rc;
  open_ = true;
  return 0;
}

int IndexFile::close() {
  if (!open_) return 0;
  open_ = false;
  return mclose(&cb_);
}

int IndexFile::report_open_failure(int code) const {
  if (code == TVX_E_FAIL) {
    std::error_code ec;
    const std::filesystem::path path(name_);
    if (!std::filesystem::exists(path, ec)) return report(name_, code, "no such file");
    if (std::filesystem::is_directory(path, ec)) return report(name_, code, "is a folder, not an index file");
    return report(name_, code, "the file cannot be opened");
  }
  if (code == TVX_E_SHORTREAD) return report(name_, code, "not an index file: too short");
  return report(name_, code);
}

// ---- entries ----------------------------------------------------------------------

Entry current_entry(IndexFile* file, int ndx, const uint8_t* data) {
  Entry e;
  ControlBlock* cb = file->cb();
  e.ndx = ndx;
  getcurkey(cb, ndx, e.key);  // as stored: the file's byte order
  e.keylen = cikeylen(cb, ndx, e.key);
  if (file->reversed()) key_byteswap(file->keytype(ndx), e.key);
  e.rcval = cb->rcval;
  e.data = data;
  // Copies: the block is packed, its fields cannot be bound to references.
  const int32_t placed = cb->datalen;
  const uint32_t whole = cb->retlen;
  e.datalen = data && placed > 0 ? std::min<size_t>({static_cast<size_t>(placed), whole, kMaxDataSize}) : 0;
  return e;
}

std::string entry_line(const IndexFile& file, const Entry& e, Style style) {
  const std::string key = render_key(file.keytype(e.ndx), e.key, e.keylen, style);
  if (style == Style::kTsv) return key + "\t" + std::to_string(e.rcval) + "\t" + render_data(e.data, e.datalen, style) + "\n";
  std::string s = "index " + std::to_string(e.ndx) + "  key " + key + "  rcval " + std::to_string(e.rcval);
  if (e.datalen > 0) s += "  data " + render_data(e.data, e.datalen, style);
  return s + "\n";
}

// ---- output ---------------------------------------------------------------------

bool out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tvxtool
