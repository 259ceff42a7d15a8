// trans_data.h - the file layout of the transaction tests, shared with
// their helper jobs: a string index with long keys (ten entries fill a
// leaf) and a 32-bit index, and the changes the tests make.
#ifndef TVX_TESTS_TRANS_TRANS_DATA_H
#define TVX_TESTS_TRANS_TRANS_DATA_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tarvex.h"

namespace tvx::test {

inline const TvxKeyDesc* trans_keys() {
  static const TvxKeyDesc keys[] = {{1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
  return keys;
}

// A string key of about 200 bytes that sorts by i: ten entries fill a leaf.
inline std::string trans_key(int i) {
  char head[16];
  std::snprintf(head, sizeof head, "k%05d-", i);
  return std::string(head) + std::string(190, static_cast<char>('a' + i % 26));
}

// The semaphore the killed writer of the takeover test holds (counted name).
inline constexpr char kTakeoverSema[] = "\x05tsema";
inline constexpr uint32_t kTakeoverValue = 9;

inline int add_entry(ControlBlock* cb, int i, const std::string& data = "d") {
  std::string k = trans_key(i);
  return cdupadd(cb, 1, k.data(), static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size()));
}
inline int delete_entry(ControlBlock* cb, int i) {
  std::string k = trans_key(i);
  return cdelete(cb, 1, k.data(), static_cast<uint32_t>(i));
}
inline int save_entry(ControlBlock* cb, int i, const std::string& data) {
  std::string k = trans_key(i);
  return csave(cb, 1, k.data(), static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size()));
}

}  // namespace tvx::test

#endif  // TVX_TESTS_TRANS_TRANS_DATA_H
