// backend_tarvex.cc - TARVEX through its public interface: one index file,
// index 1 with key type 0 (terminated strings), every entry with record
// value 0 and 100 bytes of data.
//
// Two configurations: the 8 MiB node cache (4096 buffers of 2048 bytes) and
// a node cache large enough to hold the whole file.  Both open the file
// exclusively ('E') with the lazy write policy 0; cflush at the end of each
// writing workload writes the changed nodes back (its sync is a no-op under
// libeatmydata).  TARVEX has no batch call: a workload is a run of calls.
#include <cstring>
#include <stdexcept>
#include <string>

#include "backend.h"
#include "tarvex.h"

namespace cmp {
namespace {

constexpr int kIndex = 1;

// Buffers for the whole-file configuration: a random fill leaves about 11
// entries of 123 bytes in a 2048-byte leaf; one buffer per 7 entries leaves
// room for the branch levels and for files that grow when rewritten.
// Never fewer than the 8 MiB configuration has.
int whole_file_buffers(uint32_t entries) {
  const uint32_t n = entries / 7 + 1024;
  return static_cast<int>(n < kCacheBytes / 2048 ? kCacheBytes / 2048 : n);
}

class TarvexBackend : public Backend {
 public:
  TarvexBackend(bool whole_file, uint32_t entries)
      : whole_file_(whole_file),
        buffers_(whole_file ? whole_file_buffers(entries) : static_cast<int>(kCacheBytes / 2048)) {
    const int rc = cibufnum(buffers_);
    if (rc != 0) throw std::runtime_error("tarvex cibufnum(" + std::to_string(buffers_) + "): " + std::to_string(rc));
  }
  ~TarvexBackend() override { close(); }

  void create(const std::string& dir) override {
    const std::string path = dir + "/kv.tvx";
    std::memset(&cb_, 0, sizeof cb_);
    check(bcreate(&cb_, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, nullptr), "bcreate");
    open_ = true;
    check(csetfile(&cb_, TVX_POLICY_LAZY), "csetfile");
  }

  void close() override {
    if (open_) mclose(&cb_);
    open_ = false;
  }

  void end_write() override { check(cflush(&cb_), "cflush"); }

  void put(const char* key, const char* value) override {
    char k[kKeyLen];
    std::memcpy(k, key, kKeyLen);
    check(cdupadd(&cb_, kIndex, k, 0, value, kValueLen), "cdupadd");
  }

  void replace(const char* key, const char* value) override {
    char k[kKeyLen];
    std::memcpy(k, key, kKeyLen);
    check(csave(&cb_, kIndex, k, 0, value, kValueLen), "csave");
  }

  bool get(const char* key, char* value) override {
    char k[kKeyLen];
    std::memcpy(k, key, kKeyLen);
    const int rc = cfind(&cb_, kIndex, k, 0, value, kValueLen);
    if (rc == TVX_OK) return true;
    if (rc == TVX_FOUND_GREATER || rc == TVX_E_FAIL || rc == TVX_FOUND_OTHER_RCVAL) return false;
    check(rc, "cfind");
    return false;
  }

  bool remove(const char* key) override {
    char k[kKeyLen];
    std::memcpy(k, key, kKeyLen);
    const int rc = cdelete(&cb_, kIndex, k, 0);
    if (rc == TVX_E_FAIL) return false;
    check(rc, "cdelete");
    return true;
  }

  uint64_t scan(uint64_t* sum) override {
    unsigned char v[kValueLen];
    uint64_t n = 0;
    int rc = cfirst(&cb_, kIndex, v, kValueLen);
    while (rc == TVX_OK) {
      *sum += static_cast<const unsigned char*>(cb_.keyptr)[kKeyLen - 2] + v[kValueLen - 1];
      ++n;
      rc = cnext(&cb_, kIndex, v, kValueLen);
    }
    if (rc != TVX_E_FAIL) check(rc, "cnext");
    return n;
  }

  std::string settings() const override {
    return std::string("TARVEX: one index file, index 1 key type 0, exclusive open 'E', write policy 0, ") +
           "node cache " + std::to_string(buffers_) + " buffers of 2048 bytes (" +
           std::to_string(static_cast<uint64_t>(buffers_) * 2048 >> 20) + " MiB" +
           (whole_file_ ? ", enough for the whole file" : "") +
           "), cflush at the end of each writing workload, fill with cdupadd, overwrite with csave";
  }

  std::string after_fill_note() const override {
    const uint32_t nodes = cb_.nodenext;
    return std::to_string(nodes) + " nodes in use, " + std::to_string(buffers_) + " cache buffers" +
           (static_cast<uint32_t>(buffers_) >= nodes ? " (the cache holds the whole file)" : "");
  }

 private:
  static void check(int rc, const char* what) {
    if (rc < 0) throw std::runtime_error(std::string("tarvex ") + what + ": " + std::to_string(rc));
  }

  bool whole_file_;
  int buffers_;
  bool open_ = false;
  ControlBlock cb_;
};

}  // namespace

std::unique_ptr<Backend> make_tarvex_backend(bool whole_file, uint32_t entries) {
  return std::make_unique<TarvexBackend>(whole_file, entries);
}

}  // namespace cmp
