// lock_fixture.h - what the semaphore and record-lock tests share: a
// shared file with a few indexes, semaphore names, and the lock entries of
// index 50 as a list.
#ifndef TVX_TESTS_MULTIUSER_LOCK_FIXTURE_H
#define TVX_TESTS_MULTIUSER_LOCK_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/byteorder.h"
#include "indexfile/file_fixture.h"
#include "tarvex.h"

namespace tvx::test {

// Indexes of the test files: 1 strings, 2 counted bytes, 3 32-bit integers.
constexpr int kStringIndex = 1;
constexpr int kCountedIndex = 2;
constexpr int kLongIndex = 3;
inline const TvxKeyDesc kLockFileKeys[] = {
    {kStringIndex, TVX_KEY_STRING, nullptr},
    {kCountedIndex, TVX_KEY_COUNTED, nullptr},
    {kLongIndex, TVX_KEY_LONG, nullptr},
    {0, 0, nullptr},
};

// A semaphore name (counted bytes) from its content.
struct Name {
  uint8_t bytes[256] = {};
  explicit Name(const std::string& s) {
    bytes[0] = static_cast<uint8_t>(s.size());
    std::memcpy(bytes + 1, s.data(), s.size());
  }
  const void* p() const { return bytes; }
};

// A string key buffer.
struct Key {
  char bytes[256] = {};
  explicit Key(const std::string& s) { std::memcpy(bytes, s.data(), s.size()); }
  void* p() { return bytes; }
};

// One entry of index 50 as stored.
struct LockEntry {
  std::string name;  // the counted bytes' content
  uint32_t value;
  std::vector<uint8_t> data;
  int owner() const { return data.size() == 2 ? data[0] | data[1] << 8 : -1; }  // host-order files
  bool operator==(const LockEntry&) const = default;
};

// The entries of index 50, read through `cb` (its position of index 50
// moves).
inline std::vector<LockEntry> lock_entries(ControlBlock* cb) {
  std::vector<LockEntry> out;
  uint8_t buf[64];
  for (int rc = cfirst(cb, 50, buf, sizeof buf); rc == 0; rc = cnext(cb, 50, buf, sizeof buf)) {
    const uint8_t* k = static_cast<const uint8_t*>(cb->keyptr);
    out.push_back(LockEntry{std::string(reinterpret_cast<const char*>(k + 1), k[0]), cb->rcval,
                            std::vector<uint8_t>(buf, buf + cb->datalen)});
  }
  return out;
}

// The record-lock name of an entry of index ndx whose key has these bytes
// (file order) as the library derives it.
inline std::string record_lock_name(int ndx, const std::string& key_bytes) {
  const size_t n = std::min<size_t>(key_bytes.size(), 241);
  return std::string(1, static_cast<char>(ndx)) + key_bytes.substr(0, n - 1);
}

class LockTest : public FileTest {
 protected:
  void SetUp() override {
    name_ = path("locks.idx");
    Block cb;
    ASSERT_EQ(bcreate(cb, name_.c_str(), 'E', TVX_ORDER_HOST, kLockFileKeys), 0);
  }
  // Opens the test file in `cb`.
  int open(Block& cb, char mode = 'S', int access = TVX_ACCESS_READWRITE) {
    return bopen(cb, name_.c_str(), mode, access, kLockFileKeys);
  }
  // Adds entries "k0".."k<n-1>" (record values 0..n-1) to index 1.
  static void add_keys(ControlBlock* cb, int n, const std::string& data = "d") {
    for (int i = 0; i < n; i++) {
      Key k("k" + std::to_string(i));
      ASSERT_EQ(cdupadd(cb, kStringIndex, k.p(), static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size())), 0);
    }
  }
  // Makes entry (key, rcval) of index 1 current in `cb`.
  static int find(ControlBlock* cb, const std::string& key, uint32_t rcval) {
    Key k(key);
    return cfind(cb, kStringIndex, k.p(), rcval, nullptr, 0);
  }
  std::string name_;
};

}  // namespace tvx::test

#endif  // TVX_TESTS_MULTIUSER_LOCK_FIXTURE_H
