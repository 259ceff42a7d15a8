// common.cc - arguments, failure reports, opening index files, output.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "layout.h"
#include "tarvex_messages.h"
#include "tool.h"

namespace tvxtool {
namespace {
constexpr int kShortKey = 32;
}  // namespace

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
    if (options_.count(name) != 0 && (listed(spec.flags, name) || listed(spec.with_value, name))) {
      *error = "option --" + name + " is given twice";
      return false;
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

bool format_option(const std::string& command, const Args& args, const std::vector<std::string>& allowed,
                   std::string* format, int* exit_code) {
  *format = args.value("format", allowed.front());
  for (const std::string& f : allowed)
    if (*format == f) return true;
  std::string list;
  for (size_t i = 0; i < allowed.size(); i++) list += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + allowed[i];
  *exit_code = usage_error(command, "--format is " + list);
  return false;
}

// ---- failures ---------------------------------------------------------------------

int report(const std::string& context, int code, const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "tarvex: %s: %s (%d)\n", context.c_str(), message ? message : tvx_message(code),
               code);
  return kExitFailure;
}

std::string describe_finding(const ControlBlock& cb) {
  return "node " + std::to_string(cb.chknode) + ": " + tvx_finding(cb.chkcode) + " (" + std::to_string(cb.chkcode) +
         ")";
}

int report_text(const std::string& context, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "tarvex: %s: %s\n", context.c_str(), text.c_str());
  return kExitFailure;
}

int output_failed(const std::string& context) {
  if (output_closed()) return kExitFailure;
  return report_text(context, "cannot write the output");
}

// ---- index files ------------------------------------------------------------------

int IndexFile::open_file(const std::string& name, bool write, bool exclusive) {
  if (open_) close();
  name_ = name;
  // Readers open with _bopen: bopen runs a write bracket for its checks,
  // which waits for other writers and raises the update counter, and a
  // reading command changes nothing.  Readers check the marker themselves.
  int rc = _bopen(&cb_, name.c_str(), TVX_MODE_SHARED, TVX_ACCESS_READ);
  if (rc != 0) return rc;
  if (!write) {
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
  const char mode = exclusive ? TVX_MODE_EXCLUSIVE : TVX_MODE_SHARED;
  rc = mclose(&cb_);
  if (rc != 0) return rc;
  rc = bopen(&cb_, name.c_str(), mode, TVX_ACCESS_READWRITE, keydesc_.data());
  if (rc != 0) return rc;
  open_ = true;
  return 0;
}

uint64_t IndexFile::expected_size() const {
  return layout::kFirstNodeOffset + static_cast<uint64_t>(layout::kNodeSize) * cb_.nodesize;
}

// The file's own size against its header, and (with `marker`) the
// write-in-progress marker: -9 for a cut-off file, -40 for a marked one.
int IndexFile::check_damage(bool marker) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(name_, ec);
  actual_size_ = ec ? 0 : static_cast<uint64_t>(size);  // a host storage stream has no size here
  if (cut_off()) return TVX_E_SHORTREAD;
  if (!marker) return 0;
  // As a writer's open would, refuse a file that a writer left half-way;
  // inside a read bracket a live writer has finished and cleared it.
  int rc = strtread(&cb_);
  if (rc != 0) return rc;
  layout::RawFile raw;
  const bool marked = raw.open(name_) && raw.marker_set();
  rc = endread(&cb_);
  return rc != 0 ? rc : marked ? TVX_E_MARKER : 0;
}

int IndexFile::open_for_reading(const std::string& name, bool describe_damage) {
  int rc = open_file(name, false, false);
  if (rc != 0) return rc;
  rc = check_damage(!describe_damage);
  if (rc == TVX_E_SHORTREAD && describe_damage) rc = 0;
  if (rc != 0) close();
  return rc;
}

int IndexFile::open_for_writing(const std::string& name, bool exclusive) {
  int rc = open_file(name, true, exclusive);
  if (rc == 0) rc = check_damage(false);  // bopen refused a marked file
  if (rc != 0) close();
  return rc;
}

int IndexFile::open_without_cleanup(const std::string& name) {
  if (open_) close();
  name_ = name;
  int rc = _bopen(&cb_, name.c_str(), TVX_MODE_SHARED, TVX_ACCESS_READWRITE);
  if (rc != 0) return rc;
  open_ = true;
  rc = check_damage(true);
  if (rc != 0) close();
  return rc;
}

int IndexFile::create(const std::string& name, int ndx, int keytype, bool exclusive) {
  if (open_) close();
  name_ = name;
  keydesc_ = {TvxKeyDesc{static_cast<uint8_t>(ndx), static_cast<uint8_t>(keytype), nullptr},
              TvxKeyDesc{0, 0, nullptr}};
  const char mode = exclusive ? TVX_MODE_EXCLUSIVE : TVX_MODE_SHARED;
  int rc = bcreate(&cb_, name.c_str(), mode, TVX_ORDER_HOST, keydesc_.data());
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
  // The operating system's word on the open that failed last.
  constexpr uint32_t kSharingViolation = 32, kAccessDenied = 5;
  if (code == TVX_E_FAIL || code == TVX_E_OPENACCESS) {
    std::error_code ec;
    const std::filesystem::path path(name_);
    if (!std::filesystem::exists(path, ec)) return report(name_, code, "no such file");
    if (std::filesystem::is_directory(path, ec)) return report(name_, code, "is a folder, not an index file");
    if (cb_.oserr == kSharingViolation) return report(name_, code, "in use by another process");
    if (cb_.oserr == kAccessDenied) return report(name_, code, "permission denied");
    const std::string words = "the file cannot be opened (operating system error " + std::to_string(cb_.oserr) + ")";
    return report(name_, code, words.c_str());
  }
  if (code == TVX_E_SHORTREAD) {
    if (actual_size_ == 0) return report(name_, code, "not an index file: too short");
    const std::string words = "the file is shorter than its header says: " + std::to_string(actual_size_) +
                              " bytes, the header names " + std::to_string(cb_.nodesize) + " nodes (" +
                              std::to_string(expected_size()) + " bytes)";
    return report(name_, code, words.c_str());
  }
  return report(name_, code);
}

bool parse_cache_size(const std::string& text, int* buffers) {
  // A node buffer of the cache holds a 2048-byte node and its bookkeeping.
  constexpr long long kBufferBytes = 2072;
  if (text.empty()) return false;
  long long unit = 1;
  std::string digits = text;
  switch (digits.back()) {
    case 'K': case 'k': unit = 1LL << 10; break;
    case 'M': case 'm': unit = 1LL << 20; break;
    case 'G': case 'g': unit = 1LL << 30; break;
    default: break;
  }
  if (unit != 1) digits.pop_back();
  long long n = 0;
  if (!parse_number(digits, 0, 4LL << 30, &n) || n * unit > (4LL << 30)) return false;
  *buffers = static_cast<int>(n * unit / kBufferBytes);
  return true;
}

// ---- entries ----------------------------------------------------------------------

void current_entry(IndexFile* file, int ndx, const uint8_t* data, Entry* e, size_t room) {
  ControlBlock* cb = file->cb();
  const int type = file->keytype(ndx);
  e->ndx = ndx;
  // A find or step leaves the entry's key at `keyptr`, in the order
  // `keyorder` names (the file's, inside a read bracket of a shared file).
  const uint8_t* at = static_cast<const uint8_t*>(cb->keyptr);
  const bool in_block = at >= cb->curentry && at < cb->curentry + sizeof cb->curentry;
  if (in_block) {
    const int avail = static_cast<int>(cb->curentry + sizeof cb->curentry - at);
    e->keylen = key_length(type, at, avail);
    // Most keys are short: a copy of fixed size is a few moves.
    if (e->keylen <= kShortKey && avail >= kShortKey) {
      std::memcpy(e->key, at, kShortKey);
    } else {
      std::memcpy(e->key, at, static_cast<size_t>(e->keylen));
    }
    if (cb->keyorder != 1 && file->reversed()) key_byteswap(type, e->key);
  } else {
    getcurkey(cb, ndx, e->key);  // as stored: the file's byte order
    e->keylen = cikeylen(cb, ndx, e->key);
    if (file->reversed()) key_byteswap(type, e->key);
  }
  e->rcval = cb->rcval;
  e->data = data;
  e->data_room = data ? room : 0;
  // After a read `datalen` holds the bytes placed in the buffer and
  // `retlen` the whole length.  Copies: the block is packed, its fields
  // cannot be bound to references.
  const int32_t placed = cb->datalen;
  const uint32_t whole = cb->retlen;
  e->datalen = data && placed > 0 ? std::min<size_t>({static_cast<size_t>(placed), whole, kMaxDataSize}) : 0;
}

namespace {
// Output goes out in pieces of about this size; the buffer also holds the
// largest entry (30,720 bytes of data, 6 output bytes for each).
constexpr size_t kFlushBytes = 1 << 16;
constexpr size_t kOutputBuffer = 1 << 18;
}  // namespace

EntryOutput::EntryOutput(const std::string& format)
    : style_(format == "tsv" ? Style::kTsv : Style::kText), json_(format == "json"), buf_(kOutputBuffer) {}

bool EntryOutput::add(const IndexFile& file, const Entry& e) {
  const size_t room = entry_room(e);
  if (used_ + room > buf_.size()) {
    if (!flush()) return false;
    if (room > buf_.size()) buf_.resize(room);
  }
  char* p = buf_.data() + used_;
  p = json_ ? put_entry_json(p, file, e) : put_entry_line(p, file, e, style_);
  used_ = static_cast<size_t>(p - buf_.data());
  return used_ < kFlushBytes || flush();
}

bool EntryOutput::flush() {
  const bool ok = used_ == 0 || out(std::string_view(buf_.data(), used_));
  used_ = 0;
  return ok;
}

// ---- output ---------------------------------------------------------------------

namespace {
bool g_output_closed = false;
}  // namespace

bool out(std::string_view text) {
  if (g_output_closed) return false;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
  if (write_hit_closed_pipe(stdout)) g_output_closed = true;
  return false;
}

bool flush_output() {
  if (std::fflush(stdout) == 0) return true;
  if (write_hit_closed_pipe(stdout)) g_output_closed = true;
  return false;
}

bool output_closed() { return g_output_closed; }

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tvxtool
