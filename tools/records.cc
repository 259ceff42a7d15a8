// records.cc - `tarvex records FILE --fields SPEC [--index N [KEY]]
// [--format text|tsv|json]`: the records of a data file, decoded by a
// field list given on the command line, by record id or in the order of
// an index (from KEY on).
//
// SPEC lists the host's field descriptors in order, comma-separated, each
// TYPE[LENGTH][:KEYTYPE:DUPS:INDEX]: TYPE one of S B M X H I U L F D,
// LENGTH the "S" buffer size (with its NUL) or the "B" byte count, KEYTYPE
// a key type 0..20 or N, E, S, DUPS D, U or N, INDEX 0..45.  Without the
// key part a field is not indexed (N, N, 0).  The list's hash must match
// the stored records' (each record keeps the hash of the list it was
// packed with), so the key parts must be those the host uses.
#include <cstring>
#include <memory>
#include <vector>

#include "tool.h"

namespace tvxtool {
namespace {

// Size of the buffer handed to the control block in cmd_records. The library puts the packed
// record there, and the first two bytes are read back as its list hash.
constexpr int kRecordBufferSize = 65536;

// parse_spec keeps list one longer than vars, so loops over the fields stop at i + 1 <
// list.size(). Each list[i].var points into vars[i], so vars must not be resized once parsed, and
// a copied FieldSpec would still point at the buffers of its source.
struct FieldSpec {
  std::vector<TvxField> list;             // with the end descriptor
  std::vector<std::vector<uint8_t>> vars;  // one variable per field
};

// S and B give false because their length comes from the text. X is a known type of width 0, so
// the result must be tested and not the width.
bool fixed_width(char type, int* width) {
  switch (type) {
    case 'H': case 'I': case 'U': *width = 2; return true;
    case 'L': case 'F': *width = 4; return true;
    case 'M': *width = 6; return true;
    case 'D': *width = 8; return true;
    case 'X': *width = 0; return true;
    default: return false;
  }
}

// Empty parts are kept: "H,,L" gives "H", "" and "L", and an empty text gives one empty part.
// parse_field can therefore report a doubled or trailing comma as an empty field.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// One descriptor from "TYPE[LENGTH][:KEYTYPE:DUPS:INDEX]".
bool parse_field(const std::string& text, TvxField* f, int* room, std::string* problem) {
  const std::vector<std::string> parts = split(text, ':');
  // The key part comes whole or not at all: no colon gives 1 part, three colons give 4.
  if (parts.size() != 1 && parts.size() != 4) {
    *problem = "field " + quoted(text) + ": give TYPE[LENGTH] or TYPE[LENGTH]:KEYTYPE:DUPS:INDEX";
    return false;
  }
  const std::string& head = parts[0];
  if (head.empty()) {
    *problem = "an empty field";
    return false;
  }
  const char type = head[0];
  long long length = 0;
  int width = 0;
  if (type == 'S' || type == 'B') {
    // S starts at 1 because its length counts the NUL, while B may be 0. The upper bound also
    // keeps the length within the int16_t it is stored in below. The room is one byte more than
    // the length, so B16 gets 17 bytes.
    if (!parse_number(head.substr(1), type == 'S' ? 1 : 0, 31232, &length)) {
      *problem = "field " + quoted(text) + ": " + type + " needs its length, " + (type == 'S' ? "1" : "0") +
                 "..31232";
      return false;
    }
    *room = static_cast<int>(length) + 1;
  } else if (fixed_width(type, &width) && head.size() == 1) {
    // Reached only when the letter stands alone, so "H2" is refused. X, of width 0, still gets one
    // byte of room, which keeps its variable from being an empty vector.
    length = width;
    *room = width > 0 ? width : 1;
  } else {
    *problem = "field " + quoted(text) + ": the type is one of S B M X H I U L F D (S and B with a length)";
    return false;
  }
  f->type = static_cast<uint8_t>(type);
  f->keytype = 'N';
  f->dups = 'N';
  f->ndx = 0;
  f->length = static_cast<int16_t>(length);
  if (parts.size() == 4) {
    long long kt = 0, ndx = 0;
    if (parts[1] == "N" || parts[1] == "E" || parts[1] == "S") {
      // A letter is stored as its character code, a number as its value. The two cannot collide,
      // since numbers end at 20 and the letters lie far above.
      f->keytype = static_cast<uint8_t>(parts[1][0]);
    } else if (parse_number(parts[1], 0, 20, &kt)) {
      f->keytype = static_cast<uint8_t>(kt);
    } else {
      *problem = "field " + quoted(text) + ": the key type is 0..20, N, E or S";
      return false;
    }
    if (parts[2] != "D" && parts[2] != "U" && parts[2] != "N") {
      *problem = "field " + quoted(text) + ": duplicates are D, U or N";
      return false;
    }
    f->dups = static_cast<uint8_t>(parts[2][0]);
    if (!parse_number(parts[3], 0, TVX_MAX_USER_INDEX, &ndx)) {
      *problem = "field " + quoted(text) + ": the index is 0..45";
      return false;
    }
    f->ndx = static_cast<uint8_t>(ndx);
  }
  return true;
}

// Stops at the first bad field. The spec then has neither its end descriptor nor its var pointers,
// and must not be used.
bool parse_spec(const std::string& text, FieldSpec* spec, std::string* problem) {
  const std::vector<std::string> fields = split(text, ',');
  spec->vars.resize(fields.size());
  for (size_t i = 0; i < fields.size(); i++) {
    TvxField f{};
    int room = 0;
    if (!parse_field(fields[i], &f, &room, problem)) return false;
    spec->vars[i].assign(static_cast<size_t>(room), 0);
    spec->list.push_back(f);
  }
  // The library calls get the list as a bare pointer without a count, so this descriptor has to
  // come last.
  TvxField end{};
  end.type = 'E';
  spec->list.push_back(end);
  // Only now does every variable have its final buffer, so the addresses taken here stay good for
  // all reads.
  for (size_t i = 0; i < fields.size(); i++) spec->list[i].var = spec->vars[i].data();
  return true;
}

// Before each read a "B" field gets its whole room again (the library
// leaves the bytes read in its length).
void reset_lengths(FieldSpec* spec) {
  // The room less its spare byte is the length first given: a B16 field cut to 5 by one record has
  // 17 - 1 = 16 again for the next.
  for (size_t i = 0; i + 1 < spec->list.size(); i++)
    if (spec->list[i].type == 'B') spec->list[i].length = static_cast<int16_t>(spec->vars[i].size() - 1);
}

template <typename T>
T value_of(const std::vector<uint8_t>& v) {
  // Copied, not cast, because the bytes carry no alignment promise for T. The vector must hold at
  // least sizeof(T) bytes, which the widths in fixed_width provide.
  T x;
  std::memcpy(&x, v.data(), sizeof x);
  return x;
}

// One field's value: text / TSV / JSON.
std::string render_field(const TvxField& f, const std::vector<uint8_t>& v, Style style, bool json) {
  const uint8_t* p = v.data();
  switch (f.type) {
    case 'S': {
      const size_t n = std::strlen(reinterpret_cast<const char*>(p));
      if (json) return json_string(std::string(reinterpret_cast<const char*>(p), n));
      return render_key(TVX_KEY_STRING, p, static_cast<int>(n) + 1, style);
    }
    case 'B':
    case 'M': {
      // For B this is the count the last cidread left, not the size of the buffer, so bytes of an
      // earlier, longer record are not shown.
      const size_t n = f.type == 'B' ? static_cast<size_t>(f.length) : 6;
      if (json) return "{\"hex\":\"" + hex(p, n) + "\"}";
      return f.type == 'B' ? render_data(p, n, style) : style == Style::kTsv ? escape(p, n) : "0x" + hex(p, n);
    }
    case 'X':
      return json ? "null" : "-";
    case 'H':
    case 'I':
      return std::to_string(value_of<int16_t>(v));
    case 'U':
      return std::to_string(value_of<uint16_t>(v));
    case 'L':
      return std::to_string(value_of<int32_t>(v));
    case 'F':
      // 9 significant digits, and 17 for a double, are enough to read the same value back.
      return json ? json_float(value_of<float>(v), 9) : render_float(value_of<float>(v), 9);
    // Only D gets here: parse_field admits no other type, and the callers skip the end descriptor.
    default:
      return json ? json_float(value_of<double>(v), 17) : render_float(value_of<double>(v), 17);
  }
}

// A record 7 with an S and an H field gives "record 7  [0] "abc"  [1] 5" as text and 7, abc and 5
// between tabs as TSV. The tag appears in JSON only.
std::string record_line(const FieldSpec& spec, int32_t id, int tag, const std::string& format) {
  const bool json = format == "json";
  const Style style = format == "tsv" ? Style::kTsv : Style::kText;
  std::string line;
  if (json) {
    std::vector<std::string> values;
    for (size_t i = 0; i + 1 < spec.list.size(); i++) values.push_back(render_field(spec.list[i], spec.vars[i], style, true));
    return JsonObject().add("record", id).add("tag", tag).add("fields", json_array(values)).str() + "\n";
  }
  line = format == "tsv" ? std::to_string(id) : "record " + std::to_string(id);
  for (size_t i = 0; i + 1 < spec.list.size(); i++) {
    line += format == "tsv" ? "\t" : "  [" + std::to_string(i) + "] ";
    line += render_field(spec.list[i], spec.vars[i], style, false);
  }
  return line + "\n";
}

}  // namespace

// Arguments and SPEC are checked before the file is opened. After that dseq or cidfind sets the
// position, cidread unpacks the current record into the variables of spec, and record_line turns
// them into text.
int cmd_records(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"fields", "index", "format", "limit"}, {}}, &problem)) return usage_error("records", problem);
  const size_t operands = args.operands().size();
  if (operands == 0 || operands > 2) return usage_error("records", "records needs FILE (and KEY with --index)");
  if (operands == 2 && !args.has("index")) return usage_error("records", "KEY goes with --index");
  if (!args.has("fields")) return usage_error("records", "records needs --fields SPEC");
  std::string format;
  int ndx = 0, exit_code = 0;
  if (!format_option("records", args, {"text", "tsv", "json"}, &format, &exit_code)) return exit_code;
  if (args.has("index") && !index_option("records", args, TVX_MAX_USER_INDEX, true, &ndx, &exit_code))
    return exit_code;
  // The count of records shown starts at 0 and only rises, so it never equals -1 and the walk is
  // unlimited. --limit 0 prints nothing.
  long long limit = -1;
  if (args.has("limit") && !parse_number(args.value("limit"), 0, 0x7FFFFFFF, &limit))
    return usage_error("records", "--limit takes a count 0..2147483647");
  FieldSpec spec;
  if (!parse_spec(args.value("fields"), &spec, &problem)) return usage_error("records", problem);
  const std::string name = args.operands()[0];

  IndexFile file;
  int rc = file.open_for_reading(name);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  std::unique_ptr<uint8_t[]> recbuf(new uint8_t[kRecordBufferSize]);
  cb->recbuf = recbuf.get();
  cb->recbufsize = kRecordBufferSize;

  const int walk = ndx ? ndx : 49;
  const std::string where = ndx ? name + ": index " + std::to_string(ndx) : name;
  if (ndx && index_missing(&file, ndx)) return kExitFailure;
  if (operands == 2) {
    const int type = file.keytype(ndx);
    if (!keytype_parsable(type)) return usage_error("records", where + ": its keys (" + keytype_name(type) + ") cannot be given");
    uint8_t key[kMaxKeySize] = {};
    if (parse_key(type, args.operands()[1], key, &problem) == 0) return usage_error("records", where + ": " + problem);
    rc = cidfind(cb, ndx, key, cb->keytypes[ndx], 3);
    // The loop runs only while rc is 0, so without this a result of 2 would end the command before
    // the first record.
    if (rc == 2) rc = 0;
  } else {
    rc = dseq(cb, walk, 3);
  }
  std::string text;
  // The step runs before the limit is tested: with --limit 2, dseq is called once more after the
  // second record, and an error from that call is still reported below.
  for (long long shown = 0; rc == 0 && shown != limit; rc = dseq(cb, walk, 1), shown++) {
    reset_lengths(&spec);
    // Taken before the read, so that output and messages name the record the walk stood on.
    const int32_t id = cb->curid;
    const int read = cidread(cb, spec.list.data());
    const uint8_t* r = recbuf.get();
    // The hash is in the file's byte order: bytes 34 12 (hex) give 0x1234 = 4660 when byteorder[0]
    // is 1, else 0x3412 = 13330.
    const int stored = cb->byteorder[0] == 1 ? (r[0] | r[1] << 8) : (r[1] | r[0] << 8);
    // When the hashes agree the field list is not to blame, and the same code goes to the general
    // report below. Both paths first print the records already decoded.
    if (read == TVX_E_RECLIST && stored != checkdlist(spec.list.data())) {
      out(text);
      return report_text(where + ": record " + std::to_string(id),
                         "the record does not fit the field list (" + std::to_string(TVX_E_RECLIST) +
                             "): the records hold list hash " + std::to_string(stored) + ", the given list has " +
                             std::to_string(checkdlist(spec.list.data())));
    }
    if (read != 0) {
      out(text);
      return report(where + ": record " + std::to_string(id), read);
    }
    text += record_line(spec, id, cb->rectag, format);
    // Tested after a whole line is added, so each write ends at a record boundary and memory use
    // does not grow with the file.
    if (text.size() > 65536) {
      if (!out(text)) return output_failed(name);
      text.clear();
    }
  }
  // TVX_E_FAIL is how a walk runs out of entries, also when there was none to start with, so it
  // counts as success.
  if (rc != 0 && rc != TVX_E_FAIL) {
    out(text);
    return report(where, rc);
  }
  if (!out(text)) return output_failed(name);
  // Closed explicitly so that a failure is reported, even though the records are already out.
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
