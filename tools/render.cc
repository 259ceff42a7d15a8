// render.cc - keys and data as text: the escaping, hex, numbers, and the
// lines of dump and get.
//
// The writers put their text straight into a buffer that the caller has
// made large enough (each names its worst case), so that a dump of many
// entries pays for its bytes and not for string growth.  The std::string
// forms below them serve messages.
#include <cmath>
#include <cstring>

#include "tool.h"

namespace tvxtool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kBytes6Size = 6;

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

// The length of the leading bytes that stand for themselves, copied to
// `out` (which has room for `length` bytes).
size_t copy_plain_run(char* out, const uint8_t* bytes, size_t length, bool quote) {
  return copy_run(out, bytes, length, quote ? Run::kQuoted : Run::kEscaped);
}

// Bytes that stand for themselves, all of them (the common case of text).
bool all_plain(const uint8_t* bytes, size_t length) { return plain_length(bytes, length, Run::kEscaped) == length; }

// Mostly text: valid UTF-8, or at least three quarters of the bytes are
// printable ASCII or tabs and newlines.
bool looks_like_text(const uint8_t* bytes, size_t length) {
  if (all_plain(bytes, length)) return true;
  size_t text = 0;
  for (size_t i = 0; i < length; i++) {
    const uint8_t b = bytes[i];
    if ((b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r') text++;
  }
  if (text == length || text * 4 >= length * 3) return true;
  if (!valid_utf8(bytes, length)) return false;
  for (size_t i = 0; i < length; i++)  // control bytes make it binary after all
    if (bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') return false;
  return true;
}

char* put_text(char* p, const std::string& text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// A literal: its size is known, so the copy is a few moves.
template <size_t N>
char* put_literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// x'..' around the hex of the bytes.
char* put_hex_literal(char* p, const uint8_t* bytes, size_t length) {
  *p++ = 'x';
  *p++ = '\'';
  p = put_hex(p, bytes, length);
  *p++ = '\'';
  return p;
}

// The escaped form (put_escaped) with the leading run of plain bytes
// copied here: the common case needs nothing else.  `readable`: as for
// copy_run.
char* put_escaped_inline(char* p, const uint8_t* bytes, size_t length, size_t readable = 0) {
  const size_t run = copy_run(p, bytes, length, Run::kEscaped, readable);
  return run == length ? p + run : put_escaped(p + run, bytes + run, length - run);
}

// Text in quotes, valid UTF-8 as it is: the common case of plain text
// copied here.  `readable`: as for copy_run.
char* put_data_quoted(char* p, const uint8_t* bytes, size_t length, size_t readable) {
  *p++ = '"';
  const size_t run = copy_run(p, bytes, length, Run::kQuoted, readable);
  p = run == length ? p + run : put_escaped(p + run, bytes + run, length - run, true, true);
  *p++ = '"';
  return p;
}

}  // namespace

// ---- writers --------------------------------------------------------------------

char* put_hex(char* p, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; i++) {
    *p++ = kHexDigits[bytes[i] >> 4];
    *p++ = kHexDigits[bytes[i] & 15];
  }
  return p;
}

char* put_number(char* p, long long v) {
  // Two digits at a time from a table of the pairs 00..99.
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[24];
  char* end = digits + sizeof digits;
  char* d = end;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // Record values and keys fit 32 bits, whose division is cheap here.
  for (; u > 0xFFFFFFFFull; u /= 10) *--d = static_cast<char>('0' + u % 10);
  uint32_t w = static_cast<uint32_t>(u);
  for (; w >= 100; w /= 100) {
    d -= 2;
    std::memcpy(d, kPairs + 2 * (w % 100), 2);
  }
  if (w >= 10) {
    d -= 2;
    std::memcpy(d, kPairs + 2 * w, 2);
  } else {
    *--d = static_cast<char>('0' + w);
  }
  if (v < 0) *--d = '-';
  while (d != end) *p++ = *d++;
  return p;
}

char* put_escaped(char* p, const uint8_t* bytes, size_t length, bool quote, bool utf8) {
  size_t i = 0;
  bool checked = false;
  while (i < length) {
    // A run of bytes that stand for themselves goes in whole.
    const size_t run = copy_plain_run(p, bytes + i, length - i, quote);
    p += run;
    if ((i += run) == length) break;
    const uint8_t b = bytes[i];
    const char* short_form = b == '\\' ? "\\\\" : b == '\t' ? "\\t" : b == '\n' ? "\\n" : b == '\r' ? "\\r"
                             : b == '"' ? "\\\"" : nullptr;
    if (short_form) {
      *p++ = short_form[0];
      *p++ = short_form[1];
      i++;
      continue;
    }
    if (utf8 && !checked) {  // only text with bytes beyond ASCII needs the test
      utf8 = valid_utf8(bytes + i, length - i);
      checked = true;
    }
    uint32_t cp = 0;
    const int n = utf8 && b >= 0x80 ? utf8_sequence(bytes + i, length - i, &cp) : 0;
    if (n > 0 && cp >= 0xA0) {  // printable beyond ASCII; C1 controls stay escaped
      std::memcpy(p, bytes + i, static_cast<size_t>(n));
      p += n;
      i += static_cast<size_t>(n);
      continue;
    }
    *p++ = '\\';
    *p++ = 'x';
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 15];
    i++;
  }
  return p;
}

char* put_key(char* p, int type, const uint8_t* key, int length, Style style) {
  const bool text = style == Style::kText;
  switch (type) {
    case TVX_KEY_STRING:
    case TVX_KEY_ISTRING: {
      const size_t n = length > 0 ? static_cast<size_t>(length - 1)
                                  : strnlen(reinterpret_cast<const char*>(key), kMaxKeySize - 1);
      if (!text) return put_escaped(p, key, n);
      *p++ = '"';
      p = put_escaped(p, key, n, true, true);
      *p++ = '"';
      return p;
    }
    case TVX_KEY_SHORT: {
      int16_t v;
      std::memcpy(&v, key, 2);
      return put_number(p, v);
    }
    case TVX_KEY_USHORT: {
      uint16_t v;
      std::memcpy(&v, key, 2);
      return put_number(p, v);
    }
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG:
      return put_number(p, key_int32(key));
    case TVX_KEY_FLOAT: {
      float v;
      std::memcpy(&v, key, 4);
      return put_text(p, render_float(v, 9));
    }
    case TVX_KEY_DOUBLE: {
      double v;
      std::memcpy(&v, key, 8);
      return put_text(p, render_float(v, 17));
    }
    case TVX_KEY_BYTES6:
      return text ? put_hex_literal(p, key, kBytes6Size) : put_escaped(p, key, kBytes6Size);
    case TVX_KEY_COMPOUND:
      // Without the host's segment table the segments cannot be told apart.
      return put_hex_literal(p, key + 1, key[0]);
    default:
      break;
  }
  if (counted_type(type) || type == TVX_KEY_REC16 || type == TVX_KEY_REC18) return put_data(p, key + 1, key[0], style);
  return put_hex_literal(p, key, length > 0 ? static_cast<size_t>(length) : 0);
}

char* put_data(char* p, const uint8_t* data, size_t length, Style style, size_t readable) {
  if (style == Style::kTsv) return put_escaped(p, data, length);
  // Text that needs no escape at all (the common case) goes in at once.
  const size_t run = copy_run(p + 1, data, length, Run::kQuoted, readable);
  if (run == length) {
    *p = '"';
    p[run + 1] = '"';
    return p + run + 2;
  }
  if (!looks_like_text(data, length)) return put_hex_literal(p, data, length);
  *p++ = '"';
  p = put_escaped(p, data, length, true, true);
  *p++ = '"';
  return p;
}

size_t entry_room(const Entry& e) {
  // Six bytes for each byte of key and data (a JSON \u00XX), and the rest.
  return 6 * (static_cast<size_t>(e.keylen) + e.datalen) + 128;
}

char* put_entry_line(char* p, const IndexFile& file, const Entry& e, Style style) {
  const int type = file.keytype(e.ndx);
  if (style == Style::kTsv) {
    if ((type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) && e.keylen > 0)
      p = put_escaped_inline(p, e.key, static_cast<size_t>(e.keylen - 1), sizeof e.key);  // without the terminator
    else
      p = put_key(p, type, e.key, e.keylen, style);
    *p++ = '\t';
    p = put_number(p, e.rcval);
    *p++ = '\t';
    p = put_escaped_inline(p, e.data, e.datalen, e.data_room);
    *p++ = '\n';
    return p;
  }
  p = put_literal(p, "index ");
  p = put_number(p, e.ndx);
  p = put_literal(p, "  key ");
  if ((type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) && e.keylen > 0) {
    p = put_data_quoted(p, e.key, static_cast<size_t>(e.keylen - 1), sizeof e.key);  // without the terminator
  } else {
    p = put_key(p, type, e.key, e.keylen, style);
  }
  p = put_literal(p, "  rcval ");
  p = put_number(p, e.rcval);
  if (e.datalen > 0) {
    p = put_literal(p, "  data ");
    p = put_data(p, e.data, e.datalen, style, e.data_room);
  }
  *p++ = '\n';
  return p;
}

// ---- strings ------------------------------------------------------------------------

bool valid_utf8(const uint8_t* bytes, size_t length) {
  for (size_t i = plain_length(bytes, length, Run::kAscii); i < length;) {  // ASCII is valid as it is
    if (bytes[i] < 0x80) {
      i++;
      continue;
    }
    uint32_t cp;
    const int n = utf8_sequence(bytes + i, length - i, &cp);
    if (n == 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string render_float(double v, int digits) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string hex(const uint8_t* bytes, size_t length) {
  std::string s(length * 2, '0');
  put_hex(s.data(), bytes, length);
  return s;
}

std::string escape(const uint8_t* bytes, size_t length, bool quote) {
  std::string s(4 * length, '\0');
  s.resize(static_cast<size_t>(put_escaped(s.data(), bytes, length, quote) - s.data()));
  return s;
}

std::string quoted(const std::string& text) {
  std::string s = "\"";
  s += escape(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
  return s + "\"";
}

std::string render_key(int type, const uint8_t* key, int length, Style style) {
  std::string s(4 * kMaxKeySize + 64, '\0');
  s.resize(static_cast<size_t>(put_key(s.data(), type, key, length, style) - s.data()));
  return s;
}

std::string render_data(const uint8_t* data, size_t length, Style style) {
  std::string s(4 * length + 8, '\0');
  s.resize(static_cast<size_t>(put_data(s.data(), data, length, style) - s.data()));
  return s;
}

}  // namespace tvxtool
