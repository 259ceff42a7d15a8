// tool.h - what the commands of `tarvex` share: argument parsing, failure
// reports, opening files, keys and their text forms, walking an index, and
// the output.
//
// Each command lives in a file of its own (info.cc, stat.cc, dump.cc,
// count.cc, load.cc, get.cc, del.cc, locks.cc, recover.cc, records.cc,
// check.cc, repair.cc, rebuild.cc, addroot.cc, convert.cc) and is called by main.cc with the words after the
// command name.  Commands return the process's exit code.
#ifndef TARVEX_TOOLS_TOOL_H
#define TARVEX_TOOLS_TOOL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tarvex.h"

namespace tvxtool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// check and repair: the file could not be checked or repaired at all.
constexpr int kExitCannotCheck = 2;

// ---- commands ---------------------------------------------------------------
using Words = std::vector<std::string>;
int cmd_info(const Words& words);
int cmd_stat(const Words& words);
int cmd_dump(const Words& words);
int cmd_count(const Words& words);
int cmd_load(const Words& words);
int cmd_get(const Words& words);
int cmd_del(const Words& words);
int cmd_locks(const Words& words);
int cmd_recover(const Words& words);
int cmd_records(const Words& words);
int cmd_rebuild(const Words& words);
int cmd_addroot(const Words& words);
int cmd_droproot(const Words& words);
int cmd_check(const Words& words);
int cmd_repair(const Words& words);
int cmd_convert(const Words& words);

// ---- arguments --------------------------------------------------------------
// Options are long ("--index 3" or "--index=3"); "--" ends them, so a key
// that starts with "--" can still be given.  A word with one leading dash
// ("-5", "-") is an operand.  An option may be given once.
struct OptionSpec {
  std::vector<std::string> with_value;  // e.g. "index"
  std::vector<std::string> flags;       // e.g. "create"
};

class Args {
 public:
  // False (and `error` says why) on an unknown or repeated option or a
  // missing value.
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
// "--format F" among `allowed` (the first is the default).  False after
// printing the usage error into *exit_code.
bool format_option(const std::string& command, const Args& args, const std::vector<std::string>& allowed,
                   std::string* format, int* exit_code);

// ---- failures -----------------------------------------------------------------
// Prints "tarvex: <context>: <message> (<code>)" on stderr and gives
// kExitFailure.  The message is the library's (tarvex_messages.h) unless
// `message` is given.
int report(const std::string& context, int code, const char* message = nullptr);
// The finding of the consistency check in `cb` (chknode, chkcode) in plain
// words: "node N: <finding> (code)".
std::string describe_finding(const ControlBlock& cb);
// Prints "tarvex: <context>: <text>" on stderr and gives kExitFailure.
int report_text(const std::string& context, const std::string& text);
// The end of a command whose output failed: quiet when the reader of a
// pipe went away (as on Linux, where the signal ends the tool), else a
// message.  Gives kExitFailure.
int output_failed(const std::string& context);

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
  // left in the middle of a write (-40) or shorter than its header says
  // (-9) is refused unless `describe_damage` (info and stat show it).
  int open_for_reading(const std::string& name, bool describe_damage = false);
  // For reading and writing: shared, or exclusive (no other opener, and
  // none of the multi-user work).  Refuses a file left in the middle of a
  // write or cut off.
  int open_for_writing(const std::string& name, bool exclusive = false);
  // Shared for reading and writing without the library's clean-up of the
  // opener's slot in the lock index (_bopen); refuses a file left in the
  // middle of a write or cut off.
  int open_without_cleanup(const std::string& name);
  // A new file (host byte order) whose index `ndx` has key type `keytype`,
  // open for reading and writing, shared or exclusive.
  int create(const std::string& name, int ndx, int keytype, bool exclusive = false);
  // 0 when nothing is open.
  int close();

  // A failure of the open calls above, in words; call with their code.
  int report_open_failure(int code) const;
  // Bytes the header says the file has, and the bytes it has (0 unknown).
  uint64_t expected_size() const;
  uint64_t actual_size() const { return actual_size_; }
  bool cut_off() const { return actual_size_ != 0 && actual_size_ < expected_size(); }

  ControlBlock* cb() { return &cb_; }
  const ControlBlock& block() const { return cb_; }
  const std::string& name() const { return name_; }
  int keytype(int ndx) const { return cb_.keytypes[ndx] & 31; }
  bool reversed() const { return cb_.byteorder[0] != 1; }
  bool exclusive() const { return cb_.openmode == TVX_MODE_EXCLUSIVE; }

 private:
  int open_file(const std::string& name, bool write, bool exclusive);
  int check_damage(bool marker);

  ControlBlock cb_{};
  bool open_ = false;
  std::string name_;
  std::vector<TvxKeyDesc> keydesc_;
  uint64_t actual_size_ = 0;
};

// The node cache size of `--cache` ("8M", "512K", "1G" or bytes): buffers
// of the library's node cache.  False when the text is no size.
bool parse_cache_size(const std::string& text, int* buffers);

// ---- keys -----------------------------------------------------------------------
constexpr int kMaxKeySize = 256;    // a key buffer large enough for every key type
constexpr int kMaxDataSize = 65536; // more than the longest data of one entry

// The name of a key type ("case-insensitive string", ...).
const char* keytype_name(int type);
// True for the key types that the tool can read from text (all but
// compound keys, whose segment table only the host program knows).
bool keytype_parsable(int type);
// Key types whose keys are text or bytes with a length (prefix ranges).
bool keytype_string(int type);
// Key types 3 and 5: 32-bit integers compared by wrapped difference.
inline bool keytype_wrapped(int type) { return type == TVX_KEY_LONGDIFF || type == TVX_KEY_LONG; }
// Key types 6 and 7.
inline bool keytype_float(int type) { return type == TVX_KEY_FLOAT || type == TVX_KEY_DOUBLE; }
// The length of a key of `type` at `key`, never beyond `avail` bytes.
int key_length(int type, const uint8_t* key, int avail);

// A key as stored (file byte order) brought into host order, or back:
// integers and floats are reversed when the file is; bytes stay.
void key_byteswap(int type, uint8_t* key);

// Parses `text` (the escaped form below) as a key of `type` in host order.
// Gives the key's length, or 0 with `error` set.  A float that is not a
// number, or that its type cannot hold (1e-50 as type 6), is refused.
int parse_key(int type, const std::string& text, uint8_t* key, std::string* error);
// The value of a 32-bit integer key (types 3, 5) in host order, signed.
int32_t key_int32(const uint8_t* key);
// True for a float or double key (host order) that is not a number.
bool key_is_nan(int type, const uint8_t* key);

// A float in decimal with `digits` significant digits (9 for a float, 17
// for a double: enough to read back the same value); nan, inf or -inf.
std::string render_float(double v, int digits);

enum class Style { kText, kTsv };
// Renders a key of `type` in host order, `length` bytes long (cikeylen).
// kTsv gives exactly what parse_key reads; kText quotes strings (valid
// UTF-8 shown as text) and shows binary keys as hex.
std::string render_key(int type, const uint8_t* key, int length, Style style);
// Renders entry data: kTsv escaped; kText quoted text (valid UTF-8 as it
// is), or hex when the bytes are mostly not text.
std::string render_data(const uint8_t* data, size_t length, Style style);

// The one escaping of keys and data in TSV lines and key operands: bytes
// 0x20..0x7E stand for themselves except the backslash; "\\" is a
// backslash, "\t" a tab, "\n" a newline, "\r" a carriage return, and
// "\xHH" (two hex digits) any byte.  `quote` also escapes '"' as "\"";
// `utf8` keeps the printable characters of valid UTF-8 as they are.
std::string escape(const uint8_t* bytes, size_t length, bool quote = false);
// `text` escaped and in double quotes, for messages.
std::string quoted(const std::string& text);
// The reverse of escape; also accepts raw bytes other than tab and newline.  False
// (with `error`) on an unknown or cut-off escape.
bool unescape(const std::string& text, std::string* bytes, std::string* error);
// True when the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(const uint8_t* bytes, size_t length);
// Lower-case hex digits of the bytes.
std::string hex(const uint8_t* bytes, size_t length);

// Writers of the same forms straight into a buffer: each puts its text at
// `p` and gives the end.  The room needed at most: put_escaped 4 bytes per
// byte, put_hex 2 per byte, put_number 20, put_key 4 per key byte + 40,
// put_data 4 per byte + 3, put_json_string 6 per byte + 2.  `readable`:
// as for copy_run (with 16 or more, 16 bytes of room at least).
char* put_escaped(char* p, const uint8_t* bytes, size_t length, bool quote = false, bool utf8 = false);
char* put_hex(char* p, const uint8_t* bytes, size_t length);
char* put_number(char* p, long long v);
char* put_key(char* p, int type, const uint8_t* key, int length, Style style);
char* put_data(char* p, const uint8_t* data, size_t length, Style style, size_t readable = 0);
char* put_json_string(char* p, const uint8_t* bytes, size_t length, size_t readable = 0);

// Kinds of runs of bytes that go out as they are: in the escaped form
// (kEscaped: 0x20..0x7E but the backslash; kQuoted: and not '"'), in a JSON
// string (kJson: anything but control bytes, '"', the backslash and 0x7F),
// and plain ASCII (kAscii: below 0x80).
enum class Run { kEscaped, kQuoted, kJson, kAscii };
// The length of the leading run of that kind (scan.cc).
size_t plain_length(const uint8_t* bytes, size_t length, Run kind);
// The same by the table alone, as on a processor without SSE2.
size_t plain_length_by_table(const uint8_t* bytes, size_t length, Run kind);
// The same, and the run copied to `out`, which must have room for
// `length` bytes (bytes behind the run may be written there too).  When
// `readable` (the bytes that may be read from `bytes`) is 16 or more, a
// shorter run may be read and written as 16 bytes: `out` then needs room
// for 16.
size_t copy_run(char* out, const uint8_t* bytes, size_t length, Run kind, size_t readable = 0);

// Types whose keys are a length byte and that many bytes of text.
inline bool counted_type(int type) {
  return type == TVX_KEY_COUNTED || (type >= TVX_KEY_COUNTED18 && type <= TVX_KEY_COUNTED20);
}

// ---- entries ----------------------------------------------------------------------
// The current entry of an index after a successful find or step.
struct Entry {
  int ndx = 0;
  uint8_t key[kMaxKeySize] = {};  // host order
  int keylen = 0;
  uint32_t rcval = 0;
  const uint8_t* data = nullptr;
  size_t datalen = 0;
  size_t data_room = 0;  // bytes of the buffer at `data` (16 or more lets output read ahead)
};
// Reads the current entry of `ndx` into `e`; `data` is the buffer (of
// `room` bytes) given to the find or step call.
void current_entry(IndexFile* file, int ndx, const uint8_t* data, Entry* e, size_t room = 0);
// The room one entry's line or JSON object needs at most.
size_t entry_room(const Entry& e);
// One line: "index N  key K  rcval R  data D" (kText) or "K<tab>R<tab>D"
// (kTsv), with its newline.
char* put_entry_line(char* p, const IndexFile& file, const Entry& e, Style style);
// One JSON object and a newline: {"index":N,"key":K,"rcval":R,"data":D}.
// Text that is valid UTF-8 is a JSON string; other bytes are given as
// "key_hex"/"data_hex" instead.
char* put_entry_json(char* p, const IndexFile& file, const Entry& e);

// The entries a command prints, collected and written in large pieces, in
// format "text", "tsv" or "json".
class EntryOutput {
 public:
  explicit EntryOutput(const std::string& format);
  // False when the output failed.
  bool add(const IndexFile& file, const Entry& e);
  bool flush();

 private:
  Style style_;
  bool json_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

// ---- JSON -------------------------------------------------------------------------
// A JSON string of valid UTF-8 bytes.
std::string json_string(const uint8_t* bytes, size_t length);
std::string json_string(const std::string& text);
// A JSON number of a float or double (strings "nan", "inf", "-inf" for
// what JSON has no number for).
std::string json_float(double v, int digits);
// The items (JSON values) as a JSON array.
std::string json_array(const std::vector<std::string>& items);
// `"name":value` pairs joined into an object.
class JsonObject {
 public:
  JsonObject& add(const char* name, const std::string& raw_value);
  JsonObject& add(const char* name, long long value) { return add(name, std::to_string(value)); }
  JsonObject& add_text(const char* name, const std::string& text) { return add(name, json_string(text)); }
  std::string str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

// ---- walking an index ---------------------------------------------------------------
// The keys a walk keeps to: from `from` and up to `to` (both included),
// and starting with `prefix` (string key types).  Empty: the whole index.
struct KeyRange {
  bool has_from = false, has_to = false, has_prefix = false;
  uint8_t from[kMaxKeySize] = {}, to[kMaxKeySize] = {}, prefix[kMaxKeySize] = {};
  std::string prefix_bytes;  // the prefix's content (no terminator or length byte)
  bool empty() const { return !has_from && !has_to && !has_prefix; }
};
// The range of "--from K", "--to K", "--prefix P" for key type `type`.
// False with `problem` set on a key that type cannot take.
bool range_options(const Args& args, int type, KeyRange* range, std::string* problem);

// What a walk found.  `code` is a library failure (0 none); `problem` says
// where the index's order breaks (searches in it miss entries).
struct WalkResult {
  int code = 0;
  std::string problem;
  uint64_t entries = 0;
  bool stopped = false;  // the visitor asked to stop
};
// Calls `visit` for each entry of index `ndx` in `range`, in key order or
// backwards, inside read brackets of a few thousand entries.  Checks each
// key against the previous one (types 3 and 5: also against the first;
// types 6 and 7: that it is a number) and stops at the first break.
// `visit` returns false to stop (the output failed).  With `with_data` the
// entries carry their data.
using Visitor = std::function<bool(const Entry&)>;
WalkResult walk_index(IndexFile* file, int ndx, const KeyRange& range, bool reverse, bool with_data,
                      const Visitor& visit);
// The walk of one exact key; with `rcval` only that entry.
WalkResult walk_key(IndexFile* file, int ndx, const uint8_t* key, const uint32_t* rcval, bool with_data,
                    const Visitor& visit);
// True, after saying so, when index `ndx` holds no entries and has no key
// type of its own (nothing was stored in it), or cannot be read.
bool index_missing(IndexFile* file, int ndx);
// Reports a walk that failed or found the order broken; kExitOk when it
// did neither.
int report_walk(const std::string& where, const WalkResult& r);

// ---- output ---------------------------------------------------------------------
// Writes to stdout; false when the write failed (a closed pipe, a full disk).
bool out(std::string_view text);
// Flushes stdout; false when that failed.
bool flush_output();
// True once a write failed because the reader of the pipe went away.
bool output_closed();

// ---- progress on stderr ----------------------------------------------------------
// A one-line progress bar, drawn only when stderr is a terminal, at most a
// few times a second.  `total` 0 means the end is not known (a pipe).
class Progress {
 public:
  // `unit`: what the counts of update() count.
  Progress(const char* label, uint64_t total, const char* unit = "entries");
  ~Progress() { finish(); }
  void update(uint64_t done, uint64_t items);
  void finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  const char* label_;
  uint64_t total_;
  const char* unit_;
  int64_t last_ms_ = -1000000;
};

// The callback of the library's checks (TvxProgressFn) drawing `progress`:
// one node per call.  One at a time; null ends it.
TvxProgressFn node_progress(Progress* progress);

// Milliseconds of a steady clock, for timings.
int64_t now_ms();

// ---- platform (platform.cc) ------------------------------------------------------
bool stderr_is_terminal();
// Standard input and output carry bytes unchanged (no CR LF translation).
void set_binary_stdio();
// Seeks to a 64-bit offset from the start.
bool seek_to(std::FILE* file, uint64_t offset);
// Creates `path` for writing only if it does not exist yet; null otherwise.
std::FILE* create_new_file(const std::string& path);
// True when the last failed write to `file` failed because the reading end
// of a pipe was closed.
bool write_hit_closed_pipe(std::FILE* file);

}  // namespace tvxtool

#endif  // TARVEX_TOOLS_TOOL_H
