// backend.h - the small interface every engine of the comparative benchmark
// implements, and the factory that names them.
//
// A backend keeps one key-value store in a folder of its own.  Keys are
// kKeyLen bytes (15 decimal digits and a NUL: the same 16 bytes for every
// engine), values kValueLen bytes.  The workload runner calls begin_*() and
// end_*() once around each workload: that is where an engine with
// transactions opens and commits its one transaction, and where every engine
// hands its changed pages to the operating system (no engine syncs: the run
// happens under libeatmydata).  Failures are reported by throwing
// std::runtime_error.
#ifndef TVX_COMPARE_BACKEND_H
#define TVX_COMPARE_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cmp {

constexpr int kKeyLen = 16;
constexpr int kValueLen = 100;
constexpr size_t kCacheBytes = 8u << 20;  // the cache every engine with one gets

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates an empty store in `dir` (an existing empty folder) and opens it.
  virtual void create(const std::string& dir) = 0;
  // Closes the store (writing back what it still holds).
  virtual void close() = 0;

  virtual void begin_write() {}
  virtual void end_write() {}
  virtual void begin_read() {}
  virtual void end_read() {}

  // Adds a key that is not in the store.
  virtual void put(const char* key, const char* value) = 0;
  // Adds the key or replaces its value.
  virtual void replace(const char* key, const char* value) = 0;
  // Copies the key's value into `value` (kValueLen bytes); false if absent.
  virtual bool get(const char* key, char* value) = 0;
  // Removes the key; false if it was absent.
  virtual bool remove(const char* key) = 0;
  // Visits every entry in key order; returns the count and folds a byte of
  // each key and value into *sum, so that nothing is skipped.
  virtual uint64_t scan(uint64_t* sum) = 0;

  // Settings worth printing (page size, cache, sync and transaction use).
  virtual std::string settings() const = 0;
  // A note on the store after a fill (e.g. whether a cache held it), or "".
  virtual std::string after_fill_note() const { return ""; }
};

struct EngineInfo {
  const char* id;     // command-line name
  const char* title;  // column title in the results
};

// The engines in the order of the results table.
const std::vector<EngineInfo>& engines();
// Makes the backend named `id` for stores of about `entries` entries.
std::unique_ptr<Backend> make_backend(const std::string& id, uint32_t entries);

std::unique_ptr<Backend> make_tarvex_backend(bool whole_file, uint32_t entries);
std::unique_ptr<Backend> make_sqlite_backend();
std::unique_ptr<Backend> make_bdb_backend();
std::unique_ptr<Backend> make_lmdb_backend();
std::unique_ptr<Backend> make_kyoto_backend();

}  // namespace cmp

#endif
