// keys.cc - the value pool and the shuffled orders of the workloads.
#include "keys.h"

namespace cmp {

ValuePool::ValuePool() : pool_(kPoolSize + kValueLen) {
  Rng r(0x7A5E);
  for (char& c : pool_) c = static_cast<char>(' ' + r.below(95));
}

void shuffle_order(std::vector<uint32_t>& order, uint32_t n, uint64_t seed) {
  order.resize(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  Rng r(seed);
  for (uint32_t i = n; i > 1; --i) {
    const uint32_t j = r.below(i);
    const uint32_t t = order[i - 1];
    order[i - 1] = order[j];
    order[j] = t;
  }
}

}  // namespace cmp
