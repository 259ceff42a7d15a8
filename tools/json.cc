// json.cc - the JSON output of dump, get, info and stat: one object per
// line.  Keys and data that are valid UTF-8 become JSON strings; other
// bytes go out as lower-case hex under a name with "_hex" appended, so
// that nothing is lost or altered.
#include <cmath>
#include <cstring>

#include "tool.h"

namespace tvxtool {
namespace {

// A key's JSON pair: numbers for the number types, a string for text, hex
// for the rest.
std::string key_pair(int type, const uint8_t* key, int length) {
  switch (type) {
    case TVX_KEY_SHORT: {
      int16_t v;
      std::memcpy(&v, key, 2);
      return "\"key\":" + std::to_string(v);
    }
    case TVX_KEY_USHORT: {
      uint16_t v;
      std::memcpy(&v, key, 2);
      return "\"key\":" + std::to_string(v);
    }
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG:
      return "\"key\":" + std::to_string(key_int32(key));
    case TVX_KEY_FLOAT: {
      float v;
      std::memcpy(&v, key, 4);
      return "\"key\":" + json_float(v, 9);
    }
    case TVX_KEY_DOUBLE: {
      double v;
      std::memcpy(&v, key, 8);
      return "\"key\":" + json_float(v, 17);
    }
    case TVX_KEY_STRING:
    case TVX_KEY_ISTRING: {
      const size_t n = static_cast<size_t>(length > 0 ? length - 1 : 0);  // without the terminator
      return valid_utf8(key, n) ? "\"key\":" + json_string(key, n) : "\"key_hex\":\"" + hex(key, n) + "\"";
    }
    case TVX_KEY_COUNTED:
    case TVX_KEY_COUNTED18:
    case TVX_KEY_COUNTED19:
    case TVX_KEY_COUNTED20:
      return valid_utf8(key + 1, key[0]) ? "\"key\":" + json_string(key + 1, key[0])
                                         : "\"key_hex\":\"" + hex(key + 1, key[0]) + "\"";
    case TVX_KEY_COMPOUND:
    case TVX_KEY_REC16:
    case TVX_KEY_REC18:
      return "\"key_hex\":\"" + hex(key + 1, key[0]) + "\"";
    default:
      return "\"key_hex\":\"" + hex(key, length > 0 ? static_cast<size_t>(length) : 0) + "\"";
  }
}

}  // namespace

std::string json_string(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "\"";
  s.reserve(length + 2);
  for (size_t i = 0; i < length; i++) {
    const uint8_t b = bytes[i];
    switch (b) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\t': s += "\\t"; break;
      case '\r': s += "\\r"; break;
      default:
        if (b < 0x20 || b == 0x7f) {
          s += "\\u00";
          s.push_back(digits[b >> 4]);
          s.push_back(digits[b & 15]);
        } else {
          s.push_back(static_cast<char>(b));
        }
    }
  }
  return s + "\"";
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

JsonObject& JsonObject::add(const char* name, const std::string& raw_value) {
  if (!body_.empty()) body_ += ',';
  body_ += '"';
  body_ += name;
  body_ += "\":";
  body_ += raw_value;
  return *this;
}

void append_entry_json(std::string* out, const IndexFile& file, const Entry& e) {
  *out += "{\"index\":" + std::to_string(e.ndx) + "," + key_pair(file.keytype(e.ndx), e.key, e.keylen) +
          ",\"rcval\":" + std::to_string(e.rcval) + ",";
  if (valid_utf8(e.data, e.datalen)) {
    *out += "\"data\":" + json_string(e.data, e.datalen);
  } else {
    *out += "\"data_hex\":\"" + hex(e.data, e.datalen) + "\"";
  }
  *out += "}\n";
}

}  // namespace tvxtool
