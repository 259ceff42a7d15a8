// keys.h - the keys, values and random numbers of the workloads.
//
// Entry i (0 <= i < N) has the key of the number 2i; the number 2i+1 gives
// a key that is never stored (read missing).  A key is the number in 15
// decimal digits with leading zeros and a terminating NUL: 16 bytes, the
// same bytes for every engine, ordered alike by strcmp and memcmp.  Values
// are 100 bytes taken from a pseudo-random pool at an offset that depends
// on the entry and on a generation number (overwrites store generation 1+).
#ifndef TVX_COMPARE_KEYS_H
#define TVX_COMPARE_KEYS_H

#include <cstdint>
#include <vector>

#include "backend.h"

namespace cmp {

inline void make_key(uint32_t number, char* key) {
  for (int p = kKeyLen - 2; p >= 0; --p) {
    key[p] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  key[kKeyLen - 1] = 0;
}

inline void present_key(uint32_t i, char* key) { make_key(2 * i, key); }
inline void missing_key(uint32_t i, char* key) { make_key(2 * i + 1, key); }

// splitmix64: small, fast, and the same sequence on every machine.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }

 private:
  uint64_t s_;
};

class ValuePool {
 public:
  ValuePool();
  const char* value(uint32_t i, uint32_t generation) const {
    return pool_.data() + ((i * 2654435761u + generation * 40503u) & (kPoolSize - 1));
  }

 private:
  static constexpr uint32_t kPoolSize = 1u << 20;
  std::vector<char> pool_;
};

// Fills `order` with a random permutation of 0..n-1.
void shuffle_order(std::vector<uint32_t>& order, uint32_t n, uint64_t seed);

}  // namespace cmp

#endif
