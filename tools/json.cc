// json.cc - the JSON output of dump, get, info and stat: one object per
// line.  Keys and data that are valid UTF-8 become JSON strings; other
// bytes go out as lower-case hex under a name with "_hex" appended, so
// that nothing is lost or altered.
#include <cmath>
#include <cstring>

#include "tool.h"

namespace tvxtool {
namespace {

char* put_name(char* p, const char* name, const char* suffix = "") {
  *p++ = '"';
  for (const char* s : {name, suffix})
    for (; *s; s++) *p++ = *s;
  *p++ = '"';
  *p++ = ':';
  return p;
}

char* put_hex_pair(char* p, const char* name, const uint8_t* bytes, size_t n) {
  p = put_name(p, name, "_hex");
  *p++ = '"';
  p = put_hex(p, bytes, n);
  *p++ = '"';
  return p;
}

// A JSON string under `name` when the bytes are valid UTF-8, else their hex
// under name_hex.
char* put_text_pair(char* p, const char* name, const uint8_t* bytes, size_t n, size_t readable = 0) {
  if (!valid_utf8(bytes, n)) return put_hex_pair(p, name, bytes, n);
  return put_json_string(put_name(p, name), bytes, n, readable);
}

char* put_float_pair(char* p, double v, int digits) {
  const std::string s = json_float(v, digits);
  p = put_name(p, "key");
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// A key's JSON pair: numbers for the number types, a string for text, hex
// for the rest.
char* put_key_pair(char* p, int type, const uint8_t* key, int length) {
  switch (type) {
    case TVX_KEY_SHORT:
    case TVX_KEY_USHORT:
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG:
      return put_key(put_name(p, "key"), type, key, length, Style::kTsv);  // decimal, as TSV has it
    case TVX_KEY_FLOAT: {
      float v;
      std::memcpy(&v, key, 4);
      return put_float_pair(p, v, 9);
    }
    case TVX_KEY_DOUBLE: {
      double v;
      std::memcpy(&v, key, 8);
      return put_float_pair(p, v, 17);
    }
    case TVX_KEY_STRING:
    case TVX_KEY_ISTRING:  // without the terminator
      return put_text_pair(p, "key", key, static_cast<size_t>(length > 0 ? length - 1 : 0), kMaxKeySize);
    case TVX_KEY_COUNTED:
    case TVX_KEY_COUNTED18:
    case TVX_KEY_COUNTED19:
    case TVX_KEY_COUNTED20:
      return put_text_pair(p, "key", key + 1, key[0]);
    case TVX_KEY_COMPOUND:
    case TVX_KEY_REC16:
    case TVX_KEY_REC18:
      return put_hex_pair(p, "key", key + 1, key[0]);
    default:
      return put_hex_pair(p, "key", key, length > 0 ? static_cast<size_t>(length) : 0);
  }
}

}  // namespace

char* put_json_string(char* p, const uint8_t* bytes, size_t length, size_t readable) {
  static const char digits[] = "0123456789abcdef";
  *p++ = '"';
  for (size_t i = 0; i < length;) {
    const size_t ahead = i == 0 ? readable : 0;  // reading ahead only from the start
    const size_t run = i + copy_run(p, bytes + i, length - i, Run::kJson, ahead);  // bytes that go in as they are
    p += run - i;
    if ((i = run) == length) break;
    const uint8_t b = bytes[i++];
    *p++ = '\\';
    switch (b) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\n': *p++ = 'n'; break;
      case '\t': *p++ = 't'; break;
      case '\r': *p++ = 'r'; break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
  }
  *p++ = '"';
  return p;
}

std::string json_string(const uint8_t* bytes, size_t length) {
  std::string s(6 * length + 2, '\0');
  s.resize(static_cast<size_t>(put_json_string(s.data(), bytes, length) - s.data()));
  return s;
}

std::string json_string(const std::string& text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  // Names and messages of our own are ASCII; a file name may not be UTF-8.
  if (valid_utf8(p, text.size())) return json_string(p, text.size());
  const std::string escaped = escape(p, text.size());
  return json_string(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size());
}

std::string json_float(double v, int digits) {
  const std::string s = render_float(v, digits);
  return std::isfinite(v) ? s : "\"" + s + "\"";
}

std::string json_array(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) s += ',';
    s += items[i];
  }
  return s + "]";
}

JsonObject& JsonObject::add(const char* name, const std::string& raw_value) {
  if (!body_.empty()) body_ += ',';
  body_ += '"';
  body_ += name;
  body_ += "\":";
  body_ += raw_value;
  return *this;
}

char* put_entry_json(char* p, const IndexFile& file, const Entry& e) {
  *p++ = '{';
  p = put_number(put_name(p, "index"), e.ndx);
  *p++ = ',';
  p = put_key_pair(p, file.keytype(e.ndx), e.key, e.keylen);
  *p++ = ',';
  p = put_number(put_name(p, "rcval"), e.rcval);
  *p++ = ',';
  p = put_text_pair(p, "data", e.data, e.datalen, e.data_room);
  *p++ = '}';
  *p++ = '\n';
  return p;
}

}  // namespace tvxtool
