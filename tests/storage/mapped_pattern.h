// mapped_pattern.h - the bytes of the files mapped_reads_test.cc reads,
// shared with its child jobs (mapped_child.cc).
#ifndef TVX_TESTS_STORAGE_MAPPED_PATTERN_H
#define TVX_TESTS_STORAGE_MAPPED_PATTERN_H

#include <cstdint>
#include <vector>

namespace tvx::test {

// Bytes [pos, pos+len) of a test file; `salt` tells rewrites apart.
inline std::vector<uint8_t> pattern_bytes(uint32_t pos, uint32_t len, uint8_t salt = 0) {
  std::vector<uint8_t> v(len);
  for (uint32_t i = 0; i < len; ++i) {
    const uint32_t at = pos + i;
    v[i] = static_cast<uint8_t>((at * 131u + (at >> 9)) ^ salt);
  }
  return v;
}

}  // namespace tvx::test

#endif  // TVX_TESTS_STORAGE_MAPPED_PATTERN_H
