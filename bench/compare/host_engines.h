// host_engines.h - what every workload of tvx_host_bench needs to talk to
// the engines: error checks that throw, SQLite's connection with its
// prepared statements, Berkeley DB's DBTs and version, LMDB's environment,
// TARVEX's node cache.
#ifndef TVX_COMPARE_HOST_ENGINES_H
#define TVX_COMPARE_HOST_ENGINES_H

#include <db.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend.h"
#include "tarvex.h"

namespace host {

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

inline void tvx_check(int rc, const char* what) {
  if (rc < 0) fail(std::string("tarvex ") + what + ": " + std::to_string(rc));
}
// The 8 MiB node cache (4096 buffers of 2048 bytes) of this process.
inline void tvx_cache() { tvx_check(cibufnum(static_cast<int>(cmp::kCacheBytes / 2048)), "cibufnum"); }

inline void bdb_check(int rc, const char* what) {
  if (rc != 0) fail(std::string("bdb ") + what + ": " + db_strerror(rc));
}
inline DBT bdb_dbt(const void* data, uint32_t size) {
  DBT d;
  std::memset(&d, 0, sizeof d);
  d.data = const_cast<void*>(data);
  d.size = size;
  return d;
}
inline std::string bdb_version() {
  int major = 0, minor = 0, patch = 0;
  db_version(&major, &minor, &patch);
  return "Berkeley DB " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}
// Berkeley DB adds 25% to caches below 500 MB: this asks for 8 MiB / 1.25.
inline void bdb_cache(DB_ENV* env) {
  bdb_check(env->set_cachesize(env, 0, static_cast<uint32_t>(cmp::kCacheBytes * 4 / 5), 1), "set_cachesize");
}

inline void lmdb_check(int rc, const char* what) {
  if (rc != 0) fail(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
}
// Opens the environment in `dir` (map 1 GiB) and its main database.
inline void lmdb_open(const std::string& dir, unsigned flags, MDB_env** env, MDB_dbi* dbi) {
  lmdb_check(mdb_env_create(env), "env_create");
  lmdb_check(mdb_env_set_mapsize(*env, size_t{1} << 30), "set_mapsize");
  lmdb_check(mdb_env_set_maxreaders(*env, 126), "set_maxreaders");
  lmdb_check(mdb_env_open(*env, dir.c_str(), flags, 0644), "env_open");
  MDB_txn* t = nullptr;
  lmdb_check(mdb_txn_begin(*env, nullptr, 0, &t), "txn_begin");
  const int rc = mdb_dbi_open(t, nullptr, 0, dbi);
  if (rc != 0) mdb_txn_abort(t);
  lmdb_check(rc, "dbi_open");
  lmdb_check(mdb_txn_commit(t), "txn_commit");
}
inline std::string lmdb_version() { return mdb_version(nullptr, nullptr, nullptr); }

// One SQLite connection and the statements prepared on it (finalized at
// close).
class SqliteDb {
 public:
  ~SqliteDb() { close(); }
  void open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      fail("sqlite open " + path + " failed");
  }
  void close() {
    for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
    stmts_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) error(sql.c_str());
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) error(sql);
    stmts_.push_back(s);
    return s;
  }
  // Runs a statement that returns no rows.
  void done(sqlite3_stmt* s, const char* what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) error(what);
  }
  [[noreturn]] void error(const char* what) const {
    fail(std::string("sqlite ") + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no connection"));
  }
  sqlite3* db() const { return db_; }
  int changes() const { return sqlite3_changes(db_); }
  static std::string version() { return std::string("SQLite ") + sqlite3_libversion(); }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

}  // namespace host

#endif
