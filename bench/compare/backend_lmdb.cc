// backend_lmdb.cc - LMDB: one write transaction per writing workload, one
// read transaction per reading workload.
//
// LMDB has no cache of its own (it reads through a memory map of the file),
// so the cache setting does not apply.  The map is as large as a 32-bit
// process can use for it (kMapSize); a store that outgrows it fails with
// MDB_MAP_FULL, which the results report.  MDB_NOSYNC: commits do not sync.
#include <lmdb.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "backend.h"

namespace cmp {
namespace {

// Debian's i386 build keeps offsets and the map size in 32 bits: 2 GiB is
// the ceiling, less a little so that the mapping fits beside the heap.
constexpr size_t kMapSize = (2047u << 20);

// TVX_BENCH_LMDB_MAP_MIB sets a smaller map for runs under valgrind, whose
// own mappings leave no 2 GiB hole in a 32-bit process.
size_t map_size() {
  const char* v = std::getenv("TVX_BENCH_LMDB_MAP_MIB");
  const unsigned long mib = v ? std::strtoul(v, nullptr, 10) : 0;
  return mib > 0 && mib < 2047 ? static_cast<size_t>(mib) << 20 : kMapSize;
}

class LmdbBackend : public Backend {
 public:
  ~LmdbBackend() override { close(); }

  void create(const std::string& dir) override {
    check(mdb_env_create(&env_), "env_create");
    check(mdb_env_set_mapsize(env_, map_size()), "set_mapsize");
    check(mdb_env_open(env_, dir.c_str(), MDB_NOSYNC, 0644), "env_open");
    MDB_txn* t = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &t), "txn_begin");
    const int rc = mdb_dbi_open(t, nullptr, 0, &dbi_);
    if (rc != 0) mdb_txn_abort(t);
    check(rc, "dbi_open");
    check(mdb_txn_commit(t), "txn_commit");
  }

  void close() override {
    if (txn_) mdb_txn_abort(txn_);
    txn_ = nullptr;
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }

  void begin_write() override { check(mdb_txn_begin(env_, nullptr, 0, &txn_), "txn_begin"); }
  void end_write() override {
    MDB_txn* t = txn_;
    txn_ = nullptr;
    check(mdb_txn_commit(t), "txn_commit");
  }
  void begin_read() override { check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_), "txn_begin"); }
  void end_read() override {
    mdb_txn_abort(txn_);
    txn_ = nullptr;
  }

  void put(const char* key, const char* value) override { write(key, value, MDB_NOOVERWRITE); }
  void replace(const char* key, const char* value) override { write(key, value, 0); }

  bool get(const char* key, char* value) override {
    MDB_val k{kKeyLen, const_cast<char*>(key)};
    MDB_val v;
    const int rc = mdb_get(txn_, dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return false;
    check(rc, "get");
    std::memcpy(value, v.mv_data, v.mv_size < kValueLen ? v.mv_size : kValueLen);
    return true;
  }

  bool remove(const char* key) override {
    MDB_val k{kKeyLen, const_cast<char*>(key)};
    const int rc = mdb_del(txn_, dbi_, &k, nullptr);
    if (rc == MDB_NOTFOUND) return false;
    check(rc, "del");
    return true;
  }

  uint64_t scan(uint64_t* sum) override {
    MDB_cursor* c = nullptr;
    check(mdb_cursor_open(txn_, dbi_, &c), "cursor_open");
    MDB_val k, v;
    uint64_t n = 0;
    int rc;
    while ((rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) == 0) {
      *sum += static_cast<const unsigned char*>(k.mv_data)[kKeyLen - 2] +
              static_cast<const unsigned char*>(v.mv_data)[kValueLen - 1];
      ++n;
    }
    mdb_cursor_close(c);
    if (rc != MDB_NOTFOUND) check(rc, "cursor_get");
    return n;
  }

  std::string settings() const override {
    return std::string(mdb_version(nullptr, nullptr, nullptr)) +
           ": page 4096 (the OS page), no cache of its own (memory map), map size " +
           std::to_string(map_size() >> 20) + " MiB, MDB_NOSYNC, one transaction per workload, "
           "fill with MDB_NOOVERWRITE";
  }

 private:
  void write(const char* key, const char* value, unsigned flags) {
    MDB_val k{kKeyLen, const_cast<char*>(key)};
    MDB_val v{kValueLen, const_cast<char*>(value)};
    check(mdb_put(txn_, dbi_, &k, &v, flags), "put");
  }
  static void check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
  }

  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_lmdb_backend() { return std::make_unique<LmdbBackend>(); }

}  // namespace cmp
