// keys.cc - keys and data as text: the escaping, parsing keys of every key
// type from text, and rendering them back.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tool.h"

namespace tvxtool {
namespace {

// Content bytes of the length-prefixed types (length byte + content).
constexpr int kMaxCountedContent = 241;  // a key must stay below 243 bytes
constexpr int kRec16Size = 16;
constexpr int kRec18Size = 18;
constexpr int kBytes6Size = 6;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at p (n bytes left), 0 when none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
int utf8_sequence(const uint8_t* p, size_t n, uint32_t* code_point) {
  const uint8_t b = p[0];
  if (b < 0x80) {
    *code_point = b;
    return 1;
  }
  size_t len;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  *code_point = cp;
  return static_cast<int>(len);
}

// The mantissa of a decimal number has a digit other than 0: the number is
// not zero, whatever a conversion made of it.
bool nonzero_mantissa(const std::string& text) {
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

bool counted_type(int type) { return type == TVX_KEY_COUNTED || (type >= TVX_KEY_COUNTED18 && type <= TVX_KEY_COUNTED20); }

// Width of a number key, 0 for the other types.
int number_width(int type) {
  switch (type) {
    case TVX_KEY_SHORT:
    case TVX_KEY_USHORT:
      return 2;
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG:
    case TVX_KEY_FLOAT:
      return 4;
    case TVX_KEY_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

bool is_nan_text(const std::string& text) {
  std::string t;
  for (char c : text) t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return t == "nan" || t == "+nan" || t == "-nan";
}

bool parse_float(const std::string& text, double* out) {
  if (text == "inf" || text == "+inf") {
    *out = HUGE_VAL;
    return true;
  }
  if (text == "-inf") {
    *out = -HUGE_VAL;
    return true;
  }
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// Mostly text: valid UTF-8, or at least three quarters of the bytes are
// printable ASCII or tabs and newlines.
bool looks_like_text(const uint8_t* bytes, size_t length) {
  size_t text = 0;
  for (size_t i = 0; i < length; i++) {
    const uint8_t b = bytes[i];
    if ((b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r') text++;
  }
  if (text * 4 >= length * 3) return true;
  if (!valid_utf8(bytes, length)) return false;
  for (size_t i = 0; i < length; i++)  // control bytes make it binary after all
    if (bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') return false;
  return true;
}

}  // namespace

std::string render_float(double v, int digits) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// ---- escaping -------------------------------------------------------------------

std::string hex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string s(length * 2, '0');
  for (size_t i = 0; i < length; i++) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

bool valid_utf8(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length;) {
    uint32_t cp;
    const int n = utf8_sequence(bytes + i, length - i, &cp);
    if (n == 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

void escape_into(std::string* out, const uint8_t* bytes, size_t length, bool quote, bool utf8) {
  static const char digits[] = "0123456789abcdef";
  utf8 = utf8 && valid_utf8(bytes, length);
  size_t i = 0;
  while (i < length) {
    // A run of bytes that stand for themselves goes in whole.
    size_t run = i;
    while (run < length && bytes[run] >= 0x20 && bytes[run] < 0x7f && bytes[run] != '\\' &&
           !(quote && bytes[run] == '"'))
      run++;
    out->append(reinterpret_cast<const char*>(bytes + i), run - i);
    i = run;
    if (i == length) break;
    const uint8_t b = bytes[i];
    switch (b) {
      case '\\': *out += "\\\\"; i++; continue;
      case '\t': *out += "\\t"; i++; continue;
      case '\n': *out += "\\n"; i++; continue;
      case '\r': *out += "\\r"; i++; continue;
      case '"': *out += "\\\""; i++; continue;
      default: break;
    }
    uint32_t cp = 0;
    const int n = utf8 && b >= 0x80 ? utf8_sequence(bytes + i, length - i, &cp) : 0;
    if (n > 0 && cp >= 0xA0) {  // printable beyond ASCII; C1 controls stay escaped
      out->append(reinterpret_cast<const char*>(bytes + i), static_cast<size_t>(n));
      i += static_cast<size_t>(n);
      continue;
    }
    *out += "\\x";
    out->push_back(digits[b >> 4]);
    out->push_back(digits[b & 15]);
    i++;
  }
}

std::string escape(const uint8_t* bytes, size_t length, bool quote) {
  std::string s;
  s.reserve(length + 8);
  escape_into(&s, bytes, length, quote);
  return s;
}

std::string quoted(const std::string& text) {
  return "\"" + escape(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true) + "\"";
}

bool unescape(const std::string& text, std::string* bytes, std::string* error) {
  bytes->clear();
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c != '\\') {
      bytes->push_back(c);
      continue;
    }
    if (++i == text.size()) {
      *error = "a backslash ends the text (write \\\\ for a backslash)";
      return false;
    }
    switch (text[i]) {
      case '\\': bytes->push_back('\\'); break;
      case 't': bytes->push_back('\t'); break;
      case 'n': bytes->push_back('\n'); break;
      case 'r': bytes->push_back('\r'); break;
      case '"': bytes->push_back('"'); break;
      case 'x': {
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          *error = "\\x needs two hex digits";
          return false;
        }
        bytes->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  return true;
}

// ---- key types ------------------------------------------------------------------

const char* keytype_name(int type) {
  switch (type) {
    case TVX_KEY_STRING: return "string";
    case TVX_KEY_ISTRING: return "case-insensitive string";
    case TVX_KEY_COUNTED: return "counted bytes";
    case TVX_KEY_LONGDIFF: return "32-bit integer (raw difference)";
    case TVX_KEY_SHORT: return "16-bit integer";
    case TVX_KEY_LONG: return "32-bit integer";
    case TVX_KEY_FLOAT: return "32-bit float";
    case TVX_KEY_DOUBLE: return "64-bit float";
    case TVX_KEY_COMPOUND: return "compound";
    case TVX_KEY_BYTES6: return "6 bytes";
    case TVX_KEY_USHORT: return "unsigned 16-bit integer";
    case TVX_KEY_REC16: return "16-byte record";
    case TVX_KEY_REC18: return "18-byte record";
    case TVX_KEY_COUNTED18:
    case TVX_KEY_COUNTED19:
    case TVX_KEY_COUNTED20: return "counted bytes";
    default: return "unknown key type";
  }
}

bool keytype_parsable(int type) {
  return type <= TVX_KEY_USHORT ? type != TVX_KEY_COMPOUND : type >= TVX_KEY_REC16 && type <= TVX_KEY_COUNTED20;
}

bool keytype_string(int type) {
  return type == TVX_KEY_STRING || type == TVX_KEY_ISTRING || counted_type(type);
}

bool keytype_wrapped(int type) { return type == TVX_KEY_LONGDIFF || type == TVX_KEY_LONG; }

bool keytype_float(int type) { return type == TVX_KEY_FLOAT || type == TVX_KEY_DOUBLE; }

int32_t key_int32(const uint8_t* key) {
  int32_t v;
  std::memcpy(&v, key, 4);
  return v;
}

bool key_is_nan(int type, const uint8_t* key) {
  if (type == TVX_KEY_FLOAT) {
    float f;
    std::memcpy(&f, key, 4);
    return std::isnan(f);
  }
  if (type == TVX_KEY_DOUBLE) {
    double d;
    std::memcpy(&d, key, 8);
    return std::isnan(d);
  }
  return false;
}

void key_byteswap(int type, uint8_t* key) {
  const int w = number_width(type);
  for (int i = 0; i < w / 2; i++) {
    const uint8_t t = key[i];
    key[i] = key[w - 1 - i];
    key[w - 1 - i] = t;
  }
}

int parse_key(int type, const std::string& text, uint8_t* key, std::string* error) {
  if (!keytype_parsable(type)) {
    *error = std::string("keys of type ") + std::to_string(type) + " (" + keytype_name(type) +
             ") cannot be given as text";
    return 0;
  }
  const int width = number_width(type);
  if (width != 0) {
    if (type == TVX_KEY_FLOAT || type == TVX_KEY_DOUBLE) {
      if (is_nan_text(text)) {
        *error = "a key of type " + std::to_string(type) + " must be a number, not " + text +
                 " (it would sort before every key and break the index)";
        return 0;
      }
      double v = 0;
      if (!parse_float(text, &v)) {
        *error = "not a number: " + text;
        return 0;
      }
      const bool infinite_text = std::isinf(v) && text.find_first_of("0123456789") == std::string::npos;
      const float f = static_cast<float>(v);
      const bool overflow = !infinite_text && (type == TVX_KEY_FLOAT ? std::isinf(f) : std::isinf(v));
      const bool underflow = nonzero_mantissa(text) && (type == TVX_KEY_FLOAT ? f == 0 : v == 0);
      if (overflow || underflow) {
        *error = text + " is out of range for a " + keytype_name(type) + " key";
        return 0;
      }
      if (type == TVX_KEY_FLOAT) {
        std::memcpy(key, &f, 4);
      } else {
        std::memcpy(key, &v, 8);
      }
      return width;
    }
    // 32-bit keys render signed; unsigned values above 2^31 are taken too.
    long long lo = -2147483648LL, hi = 4294967295LL;
    if (type == TVX_KEY_SHORT) lo = -32768, hi = 32767;
    if (type == TVX_KEY_USHORT) lo = 0, hi = 65535;
    long long v = 0;
    if (!parse_number(text, lo, hi, &v)) {
      *error = "not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ": " + text;
      return 0;
    }
    if (width == 2) {
      const uint16_t u = static_cast<uint16_t>(v);
      std::memcpy(key, &u, 2);
    } else {
      const uint32_t u = static_cast<uint32_t>(v);
      std::memcpy(key, &u, 4);
    }
    return width;
  }

  std::string bytes;
  if (!unescape(text, &bytes, error)) return 0;
  const int n = static_cast<int>(bytes.size());
  if (type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) {
    if (bytes.find('\0') != std::string::npos) {
      *error = "a string key cannot hold a zero byte";
      return 0;
    }
    if (n > kMaxCountedContent) {
      *error = "key longer than " + std::to_string(kMaxCountedContent) + " bytes";
      return 0;
    }
    std::memcpy(key, bytes.data(), n);
    key[n] = 0;
    return n + 1;
  }
  if (type == TVX_KEY_BYTES6) {
    if (n != kBytes6Size) {
      *error = "a key of type 9 is exactly 6 bytes";
      return 0;
    }
    std::memcpy(key, bytes.data(), n);
    return n;
  }
  const int exact = type == TVX_KEY_REC16 ? kRec16Size : type == TVX_KEY_REC18 ? kRec18Size : -1;
  if (exact >= 0 && n != exact) {
    *error = "a key of type " + std::to_string(type) + " is exactly " + std::to_string(exact) + " bytes";
    return 0;
  }
  if (n > kMaxCountedContent) {
    *error = "key longer than " + std::to_string(kMaxCountedContent) + " bytes";
    return 0;
  }
  key[0] = static_cast<uint8_t>(n);
  std::memcpy(key + 1, bytes.data(), n);
  return n + 1;
}

std::string render_key(int type, const uint8_t* key, int length, Style style) {
  const bool text = style == Style::kText;
  switch (type) {
    case TVX_KEY_STRING:
    case TVX_KEY_ISTRING: {
      size_t n = 0;
      while (n + 1 < kMaxKeySize && key[n] != 0) n++;
      std::string s;
      if (!text) {
        escape_into(&s, key, n);
        return s;
      }
      s = "\"";
      escape_into(&s, key, n, true, true);
      return s + "\"";
    }
    case TVX_KEY_SHORT: {
      int16_t v;
      std::memcpy(&v, key, 2);
      return std::to_string(v);
    }
    case TVX_KEY_USHORT: {
      uint16_t v;
      std::memcpy(&v, key, 2);
      return std::to_string(v);
    }
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG: {
      int32_t v;
      std::memcpy(&v, key, 4);
      return std::to_string(v);
    }
    case TVX_KEY_FLOAT: {
      float v;
      std::memcpy(&v, key, 4);
      return render_float(v, 9);
    }
    case TVX_KEY_DOUBLE: {
      double v;
      std::memcpy(&v, key, 8);
      return render_float(v, 17);
    }
    case TVX_KEY_BYTES6:
      return text ? "x'" + hex(key, kBytes6Size) + "'" : escape(key, kBytes6Size);
    case TVX_KEY_COMPOUND:
      // Without the host's segment table the segments cannot be told apart.
      return "x'" + hex(key + 1, key[0]) + "'";
    default:
      break;
  }
  if (counted_type(type) || type == TVX_KEY_REC16 || type == TVX_KEY_REC18) {
    if (!text) return escape(key + 1, key[0]);
    return render_data(key + 1, key[0], Style::kText);
  }
  return "x'" + hex(key, length > 0 ? length : 0) + "'";
}

std::string render_data(const uint8_t* data, size_t length, Style style) {
  if (style == Style::kTsv) return escape(data, length);
  if (!looks_like_text(data, length)) return "x'" + hex(data, length) + "'";
  std::string s = "\"";
  escape_into(&s, data, length, true, true);
  return s + "\"";
}

}  // namespace tvxtool
