// scan.cc - finding where a run of bytes that go out as they are ends:
// the inner loop of every dump.
//
// Sixteen bytes at a time with SSE2 where the processor has it (every x86
// processor of this century; checked at run time, since the tool is built
// for any i686), eight at a time through a table otherwise and for the
// last bytes.
#include <array>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define TVX_TOOL_SSE2 1
#endif

#include "tool.h"

namespace tvxtool {
namespace {

// A bit per kind of run, set for the bytes that end it.
constexpr uint8_t kEndsEscaped = 1, kEndsQuoted = 2, kEndsJson = 4, kEndsAscii = 8;

const std::array<uint8_t, 256> kEnds = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; b++) {
    const bool control = b < 0x20;
    if (control || b >= 0x7f || b == '\\') t[b] |= kEndsEscaped | kEndsQuoted;
    if (b == '"') t[b] |= kEndsQuoted | kEndsJson;
    if (control || b == '\\' || b == 0x7f) t[b] |= kEndsJson;
    if (b >= 0x80) t[b] |= kEndsAscii;
  }
  return t;
}();

uint8_t ends_of(Run kind) {
  switch (kind) {
    case Run::kEscaped: return kEndsEscaped;
    case Run::kQuoted: return kEndsQuoted;
    case Run::kJson: return kEndsJson;
    default: return kEndsAscii;
  }
}

// The run by the table, copied to `out` when it is given.
size_t by_table(char* out, const uint8_t* bytes, size_t length, uint8_t ends) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint8_t* q = bytes + i;
    if (((kEnds[q[0]] | kEnds[q[1]] | kEnds[q[2]] | kEnds[q[3]] | kEnds[q[4]] | kEnds[q[5]] | kEnds[q[6]] |
          kEnds[q[7]]) & ends) != 0)
      break;
    if (out) std::memcpy(out + i, q, 8);
  }
  for (; i < length && (kEnds[bytes[i]] & ends) == 0; i++)
    if (out) out[i] = static_cast<char>(bytes[i]);
  return i;
}

#if defined(TVX_TOOL_SSE2)
// The bytes of the block that end a run of `kind`, as a bit mask.
__attribute__((target("sse2"))) inline int sse2_ends(__m128i v, Run kind) {
  // Bytes with their top bit flipped compare as signed: b < 0x20 is x < -96,
  // b >= 0x7F is x > -2.
  const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i control = _mm_cmplt_epi8(x, _mm_set1_epi8(-96));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  switch (kind) {
    case Run::kEscaped:
      return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, _mm_cmpgt_epi8(x, _mm_set1_epi8(-2))), backslash));
    case Run::kQuoted:
      return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, _mm_cmpgt_epi8(x, _mm_set1_epi8(-2))),
                                            _mm_or_si128(backslash, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))));
    case Run::kJson:
      return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f))),
                                            _mm_or_si128(backslash, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))));
    default:
      return _mm_movemask_epi8(v);  // the top bit of each byte from 0x80
  }
}

// Sixteen bytes at a time; the last block of a run of 16 bytes or more
// overlaps the one before it, so no byte is read past `length`.  A
// shorter run is one block when 16 bytes may be read (`readable`).
__attribute__((target("sse2"))) size_t by_sse2(char* out, const uint8_t* bytes, size_t length, Run kind,
                                               size_t readable) {
  if (length < 16) {
    if (readable < 16) return by_table(out, bytes, length, ends_of(kind));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    if (out) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const unsigned found = static_cast<unsigned>(sse2_ends(v, kind)) | (1u << length);
    return static_cast<size_t>(__builtin_ctz(found));
  }
  size_t i = 0;
  for (;; i += 16) {
    const bool last = i + 16 >= length;
    if (last) i = length - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const int found = sse2_ends(v, kind);
    if (out) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);  // bytes past the run get written over
    if (found != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    if (last) return length;
  }
}

const bool kHaveSse2 = (__builtin_cpu_init(), __builtin_cpu_supports("sse2"));
#endif

size_t scan(char* out, const uint8_t* bytes, size_t length, Run kind, size_t readable) {
#if defined(TVX_TOOL_SSE2)
  if (kHaveSse2) return by_sse2(out, bytes, length, kind, readable);
#else
  (void)readable;
#endif
  return by_table(out, bytes, length, ends_of(kind));
}

}  // namespace

size_t plain_length(const uint8_t* bytes, size_t length, Run kind) { return scan(nullptr, bytes, length, kind, 0); }

size_t plain_length_by_table(const uint8_t* bytes, size_t length, Run kind) {
  return by_table(nullptr, bytes, length, ends_of(kind));
}

size_t copy_run(char* out, const uint8_t* bytes, size_t length, Run kind, size_t readable) {
  return scan(out, bytes, length, kind, readable);
}

}  // namespace tvxtool
