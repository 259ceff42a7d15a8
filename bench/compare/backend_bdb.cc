// backend_bdb.cc - Berkeley DB 5.3: a B-tree database without an
// environment (its own private cache, no locking, no log).
//
// Settings: page size 4096, cache 8 MiB as Berkeley DB reports it after
// open (it enlarges small requests by a quarter, so we ask for less),
// writes handed to the operating system with DB->sync at the end of each
// writing workload.  Berkeley DB's transactions need a logging environment
// that none of the other engines' runs keeps, so there are none here.
#include <db.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "backend.h"

namespace cmp {
namespace {

class BdbBackend : public Backend {
 public:
  ~BdbBackend() override { close(); }

  void create(const std::string& dir) override {
    check(db_create(&db_, nullptr, 0), "db_create");
    // Berkeley DB adds 25% to caches below 500 MB: ask for 8 MiB / 1.25.
    check(db_->set_cachesize(db_, 0, static_cast<uint32_t>(kCacheBytes * 4 / 5), 1), "set_cachesize");
    check(db_->set_pagesize(db_, 4096), "set_pagesize");
    const std::string path = dir + "/kv.bdb";
    check(db_->open(db_, nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0644), "open");
    uint32_t gb = 0, bytes = 0;
    int ncache = 0;
    db_->get_cachesize(db_, &gb, &bytes, &ncache);
    cache_reported_ = static_cast<uint64_t>(gb) * (1u << 30) + bytes;
  }

  void close() override {
    if (db_) db_->close(db_, 0);
    db_ = nullptr;
  }

  void end_write() override { check(db_->sync(db_, 0), "sync"); }

  void put(const char* key, const char* value) override { write(key, value, DB_NOOVERWRITE, "put"); }
  void replace(const char* key, const char* value) override { write(key, value, 0, "put"); }

  bool get(const char* key, char* value) override {
    DBT k = key_dbt(key);
    DBT v;
    std::memset(&v, 0, sizeof v);
    v.data = value;
    v.ulen = kValueLen;
    v.flags = DB_DBT_USERMEM;
    const int rc = db_->get(db_, nullptr, &k, &v, 0);
    if (rc == DB_NOTFOUND) return false;
    check(rc, "get");
    return true;
  }

  bool remove(const char* key) override {
    DBT k = key_dbt(key);
    const int rc = db_->del(db_, nullptr, &k, 0);
    if (rc == DB_NOTFOUND) return false;
    check(rc, "del");
    return true;
  }

  uint64_t scan(uint64_t* sum) override {
    DBC* c = nullptr;
    check(db_->cursor(db_, nullptr, &c, 0), "cursor");
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    uint64_t n = 0;
    int rc;
    while ((rc = c->get(c, &k, &v, DB_NEXT)) == 0) {
      *sum += static_cast<const unsigned char*>(k.data)[kKeyLen - 2] +
              static_cast<const unsigned char*>(v.data)[kValueLen - 1];
      ++n;
    }
    c->close(c);
    if (rc != DB_NOTFOUND) check(rc, "cursor get");
    return n;
  }

  std::string settings() const override {
    int major = 0, minor = 0, patch = 0;
    db_version(&major, &minor, &patch);
    return "Berkeley DB " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
           ": DB_BTREE without an environment, page 4096, cache " + std::to_string(cache_reported_ >> 10) +
           " KiB (as reported after open), no transactions (they need a logging environment), "
           "DB->sync at the end of each writing workload, fill with DB_NOOVERWRITE";
  }

 private:
  static DBT key_dbt(const char* key) {
    DBT k;
    std::memset(&k, 0, sizeof k);
    k.data = const_cast<char*>(key);
    k.size = kKeyLen;
    return k;
  }
  void write(const char* key, const char* value, uint32_t flags, const char* what) {
    DBT k = key_dbt(key);
    DBT v;
    std::memset(&v, 0, sizeof v);
    v.data = const_cast<char*>(value);
    v.size = kValueLen;
    check(db_->put(db_, nullptr, &k, &v, flags), what);
  }
  static void check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string("bdb ") + what + ": " + db_strerror(rc));
  }

  DB* db_ = nullptr;
  uint64_t cache_reported_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_bdb_backend() { return std::make_unique<BdbBackend>(); }

}  // namespace cmp
