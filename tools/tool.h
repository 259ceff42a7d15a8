// tool.h - what the commands of `tarvex` share: argument parsing, failure
// reports, opening files, keys and the escaping of text.
//
// Each command lives in a file of its own (info.cc, stat.cc, dump.cc,
// load.cc, get.cc, del.cc) and is called by main.cc with the words after
// the command name.  Commands return the process's exit code.
#ifndef TARVEX_TOOLS_TOOL_H
#define TARVEX_TOOLS_TOOL_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tarvex.h"

namespace tvxtool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// ---- commands ---------------------------------------------------------------
using Words = std::vector<std::string>;
int cmd_info(const Words& words);
int cmd_stat(const Words& words);
int cmd_dump(const Words& words);
int cmd_load(const Words& words);
int cmd_get(const Words& words);
int cmd_del(const Words& words);

// ---- arguments --------------------------------------------------------------
// Options are long ("--index 3" or "--index=3"); "--" ends them, so a key
// that starts with "--" can still be given.  A word with one leading dash
// ("-5", "-") is an operand.
struct OptionSpec {
  std::vector<std::string> with_value;  // e.g. "index"
  std::vector<std::string> flags;       // e.g. "create"
};

class Args {
 public:
  // False (and `error` says why) on an unknown option or a missing value.
  bool parse(const Words& words, const OptionSpec& spec, std::string* error);

  const Words& operands() const { return operands_; }
  bool has(const std::string& name) const { return options_.count(name) != 0; }
  std::string value(const std::string& name, const std::string& fallback = "") const;

 private:
  Words operands_;
  std::map<std::string, std::string> options_;
};

// Prints "tarvex: <problem>" and the command's usage on stderr; kExitUsage.
int usage_error(const std::string& command, const std::string& problem);
// The usage text of one command, or of all when `command` is empty.
std::string usage_text(const std::string& command);

// Parses a whole decimal number in [lo, hi].
bool parse_number(const std::string& text, long long lo, long long hi, long long* out);
// "--index N": 1..max.  False after printing the usage error into *exit_code.
bool index_option(const std::string& command, const Args& args, int max, bool required, int* ndx,
                  int* exit_code);
// "--rcval R": 0..4294967295, 0 when absent.  False after printing the
// usage error into *exit_code.
bool rcval_option(const std::string& command, const Args& args, uint32_t* rcval, int* exit_code);

// ---- failures -----------------------------------------------------------------
// Prints "tarvex: <context>: <message> (<code>)" on stderr and gives
// kExitFailure.  The message is the library's (tarvex_messages.h) unless
// `message` is given.
int report(const std::string& context, int code, const char* message = nullptr);
// Prints "tarvex: <context>: <text>" on stderr and gives kExitFailure.
int report_text(const std::string& context, const std::string& text);

// ---- index files --------------------------------------------------------------
// One open index file.  The control block lives inside the object, which
// must therefore not move while the file is open (hence not copyable).
class IndexFile {
 public:
  IndexFile() = default;
  ~IndexFile() { close(); }
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Shared and read-only: another process may keep using the file.  A file
  // left in the middle of a write is refused (-40) unless `allow_marker`.
  int open_for_reading(const std::string& name, bool allow_marker = false);
  // Shared, for reading and writing; refuses a file left in the middle of a
  // write.
  int open_for_writing(const std::string& name);
  // A new file (host byte order) whose index `ndx` has key type `keytype`,
  // then open shared for reading and writing.
  int create(const std::string& name, int ndx, int keytype);
  // 0 when nothing is open.
  int close();

  // A failure of the open calls above, in words; call with their code.
  int report_open_failure(int code) const;

  ControlBlock* cb() { return &cb_; }
  const ControlBlock& block() const { return cb_; }
  const std::string& name() const { return name_; }
  int keytype(int ndx) const { return cb_.keytypes[ndx] & 31; }
  bool reversed() const { return cb_.byteorder[0] != 1; }

 private:
  int open_shared(const std::string& name, int access);

  ControlBlock cb_{};
  bool open_ = false;
  std::string name_;
  std::vector<TvxKeyDesc> keydesc_;
};

// ---- keys -----------------------------------------------------------------------
constexpr int kMaxKeySize = 256;    // a key buffer large enough for every key type
constexpr int kMaxDataSize = 65536; // more than the longest data of one entry

// The name of a key type ("case-insensitive string", ...).
const char* keytype_name(int type);
// True for the key types that the tool can read from text (all but
// compound keys, whose segment table only the host program knows).
bool keytype_parsable(int type);

// A key as stored (file byte order) brought into host order, or back:
// integers and floats are reversed when the file is; bytes stay.
void key_byteswap(int type, uint8_t* key);

// Parses `text` (the escaped form below) as a key of `type` in host order.
// Gives the key's length, or 0 with `error` set.
int parse_key(int type, const std::string& text, uint8_t* key, std::string* error);

enum class Style { kText, kTsv };
// Renders a key of `type` in host order, `length` bytes long (cikeylen).
// kTsv gives exactly what parse_key reads; kText quotes strings and shows
// binary keys as hex.
std::string render_key(int type, const uint8_t* key, int length, Style style);
// Renders entry data: kTsv escaped; kText quoted text, or hex when the
// bytes are mostly not text.
std::string render_data(const uint8_t* data, size_t length, Style style);

// The one escaping of keys and data in TSV lines and key operands: bytes
// 0x20..0x7E stand for themselves except the backslash; "\\" is a
// backslash, "\t" a tab, "\n" a newline, "\r" a carriage return, and
// "\xHH" (two hex digits) any byte.  `quote` also escapes '"' as "\"".
std::string escape(const uint8_t* bytes, size_t length, bool quote = false);
// `text` escaped and in double quotes, for messages.
std::string quoted(const std::string& text);
// The reverse of escape; also accepts raw bytes other than tab and newline.  False
// (with `error`) on an unknown or cut-off escape.
bool unescape(const std::string& text, std::string* bytes, std::string* error);

// ---- entries ----------------------------------------------------------------------
// The current entry of an index after a successful find or step.
struct Entry {
  int ndx = 0;
  uint8_t key[kMaxKeySize] = {};  // host order
  int keylen = 0;
  uint32_t rcval = 0;
  const uint8_t* data = nullptr;
  size_t datalen = 0;
};
// Reads the current entry of `ndx`; `data` is the buffer given to the find
// or step call.
Entry current_entry(IndexFile* file, int ndx, const uint8_t* data);
// One line: "index N  key K  rcval R  data D" (kText) or "K<tab>R<tab>D" (kTsv).
std::string entry_line(const IndexFile& file, const Entry& e, Style style);

// ---- output ---------------------------------------------------------------------
// Writes to stdout; false when the write failed (a closed pipe, a full disk).
bool out(const std::string& text);

// ---- progress on stderr ----------------------------------------------------------
// A one-line progress bar, drawn only when stderr is a terminal, at most a
// few times a second.  `total` 0 means the end is not known (a pipe).
class Progress {
 public:
  Progress(const char* label, uint64_t total);
  ~Progress() { finish(); }
  void update(uint64_t done, uint64_t items);
  void finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  const char* label_;
  uint64_t total_;
  int64_t last_ms_ = -1000000;
};

// Milliseconds of a steady clock, for timings.
int64_t now_ms();

// ---- platform (platform.cc) ------------------------------------------------------
bool stderr_is_terminal();
// Standard input and output carry bytes unchanged (no CR LF translation).
void set_binary_stdio();
// Seeks to a 64-bit offset from the start.
bool seek_to(std::FILE* file, uint64_t offset);

}  // namespace tvxtool

#endif  // TARVEX_TOOLS_TOOL_H
