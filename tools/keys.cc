// keys.cc - keys from text: parsing keys of every key type and undoing
// the escapes (render.cc writes them back as text).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "format/keys.h"
#include "tool.h"

namespace tvxtool {
namespace {

// Content bytes of the length-prefixed types (length byte + content).
constexpr int kMaxCountedContent = 241;  // a key must stay below 243 bytes
constexpr int kRec16Size = 16;
constexpr int kRec18Size = 18;
constexpr int kBytes6Size = 6;

// Value of one hex digit in either case, or -1 for any other character, which unescape relies on
// to reject a bad \x.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The mantissa of a decimal number has a digit other than 0: the number is
// not zero, whatever a conversion made of it.
bool nonzero_mantissa(const std::string& text) {
  // The scan stops at the exponent, whose digits say nothing about zero: "0e5" gives false, while
  // "1e-400" gives true although strtod turns it into 0. parse_key uses that difference to detect
  // underflow.
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

// Width of a number key, 0 for the other types.
int number_width(int type) { return type == TVX_KEY_BYTES6 ? 0 : tvx::fixed_key_width(type); }

// Recognises nan in any letter case with an optional sign, so that parse_key can refuse it with a
// message of its own rather than as something that is not a number.
bool is_nan_text(const std::string& text) {
  std::string t;
  for (char c : text) t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return t == "nan" || t == "+nan" || t == "-nan";
}

// Accepts decimal numbers and the exact words inf, +inf and -inf. A number too large for a double
// still returns true, with an infinite value; checking the range is left to parse_key.
bool parse_float(const std::string& text, double* out) {
  if (text == "inf" || text == "+inf") {
    *out = HUGE_VAL;
    return true;
  }
  if (text == "-inf") {
    *out = -HUGE_VAL;
    return true;
  }
  // strtod would also take leading spaces, hex floats and words such as "infinity". Limiting the
  // characters first keeps those out.
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  // The whole text must be used up: for "1.5e" strtod stops after "1.5", so the text is refused.
  return end == text.c_str() + text.size();
}

}  // namespace

// Turns escapes into bytes, and the result may contain zero bytes, written as \x00. On failure it
// sets the error and returns false, with bytes holding whatever was decoded before the bad escape.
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
        // Missing digits at the end of the text count as bad ones, so text[i + 2] is never read
        // past the end. For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A.
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          *error = "\\x needs two hex digits";
          return false;
        }
        bytes->push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step then moves past the last of them.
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
  // Up to TVX_KEY_USHORT everything but compound keys can be typed in. Above it, only the types
  // from TVX_KEY_REC16 to TVX_KEY_COUNTED20 can.
  return type <= TVX_KEY_USHORT ? type != TVX_KEY_COMPOUND : type >= TVX_KEY_REC16 && type <= TVX_KEY_COUNTED20;
}

bool keytype_string(int type) {
  return type == TVX_KEY_STRING || type == TVX_KEY_ISTRING || counted_type(type);
}

// Length of a stored key, including its terminator or length byte: "abc" takes 4 bytes both as a
// string and as a counted key. The result never exceeds avail, so a string without a terminator or
// a length byte that is too large yields avail.
int key_length(int type, const uint8_t* key, int avail) {
  int n;
  if (type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) {
    const void* end = std::memchr(key, 0, static_cast<size_t>(avail));
    n = end ? static_cast<int>(static_cast<const uint8_t*>(end) - key) + 1 : avail;
  } else if (counted_type(type) || type == TVX_KEY_COMPOUND || type == TVX_KEY_REC16 || type == TVX_KEY_REC18) {
    n = key[0] + 1;
  } else {
    // Six-byte keys need their own case because number_width gives 0 for them, to keep them out of
    // the number handling.
    n = type == TVX_KEY_BYTES6 ? kBytes6Size : number_width(type);
  }
  return n < avail ? n : avail;
}

// Copies the bytes rather than casting the pointer, since a key may lie at an address not aligned
// for an int32_t.
int32_t key_int32(const uint8_t* key) {
  int32_t v;
  std::memcpy(&v, key, 4);
  return v;
}

// Only the two float types can hold a NaN; for every other type the answer is false without
// looking at the key.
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

// Reverses the bytes of a number key in place, so 01 02 03 04 becomes 04 03 02 01, and a second
// call restores it. Types with number width 0, six-byte keys among them, are left unchanged.
void key_byteswap(int type, uint8_t* key) {
  const int w = number_width(type);
  for (int i = 0; i < w / 2; i++) {
    const uint8_t t = key[i];
    key[i] = key[w - 1 - i];
    key[w - 1 - i] = t;
  }
}

// Writes the key in host byte order and returns its length, or returns 0 with the error set.
// Number types are converted by value; the others are unescaped and stored as bytes. The buffer
// must have room for 242 bytes: 241 of content and one for the terminator or length byte.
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
      // Separates an infinity that was asked for from one made by overflow: "inf" has no digits,
      // while "1e999" has digits and is refused as out of range.
      const bool infinite_text = std::isinf(v) && text.find_first_of("0123456789") == std::string::npos;
      const float f = static_cast<float>(v);
      // The check follows the width that will be stored: "1e39" is fine as a double but becomes
      // infinite as a float. The underflow check works the same way, so "1e-50" is refused only
      // for a float key, while a plain "0" passes for both.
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
      // Signed and unsigned spellings meet in the same bits: -1 and 4294967295 both give the bytes
      // ff ff ff ff.
      const uint32_t u = static_cast<uint32_t>(v);
      std::memcpy(key, &u, 4);
    }
    return width;
  }

  std::string bytes;
  if (!unescape(text, &bytes, error)) return 0;
  const int n = static_cast<int>(bytes.size());
  if (type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) {
    // The stored key ends at its first zero byte, which is where key_length stops, so a zero
    // inside the text would cut the key short.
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
  // Record types take an exact content length; -1 means that only the upper limit applies. They
  // are still stored with a length byte, so a 16-byte record gives key[0] = 16 and a return value
  // of 17.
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

}  // namespace tvxtool
