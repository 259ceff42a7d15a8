// backend_sqlite.cc - SQLite 3: one WITHOUT ROWID table keyed by the key,
// prepared statements, one transaction per workload.
//
// Settings: page size 4096, cache_size 8 MiB, synchronous OFF, journal_mode
// OFF (no rollback journal, like the other engines here that keep none),
// locking_mode EXCLUSIVE, no memory mapping.
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "backend.h"

namespace cmp {
namespace {

class SqliteBackend : public Backend {
 public:
  ~SqliteBackend() override { close(); }

  void create(const std::string& dir) override {
    const std::string path = dir + "/kv.sqlite";
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), "open");
    // The page size must be set before the first write creates the database, so this precedes
    // CREATE TABLE.
    exec("PRAGMA page_size=4096");
    // A negative cache_size counts KiB instead of pages: 8 MiB / 1024 gives -8192.
    exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA journal_mode=OFF");
    exec("PRAGMA locking_mode=EXCLUSIVE");
    exec("PRAGMA mmap_size=0");
    exec("CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID");
    // Preparing compiles against the schema, so the table must already exist here.
    insert_ = prepare("INSERT INTO kv(k, v) VALUES(?1, ?2)");
    upsert_ = prepare("INSERT INTO kv(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v=excluded.v");
    select_ = prepare("SELECT v FROM kv WHERE k=?1");
    delete_ = prepare("DELETE FROM kv WHERE k=?1");
    scan_ = prepare("SELECT k, v FROM kv ORDER BY k");
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
  }

  void close() override {
    // Statements are finalized before the connection, because sqlite3_close refuses to close while
    // any remain. Finalizing null does nothing, so the destructor can repeat a close().
    for (sqlite3_stmt** s : {&insert_, &upsert_, &select_, &delete_, &scan_, &begin_, &commit_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  void begin_write() override { step_done(begin_, "BEGIN"); }
  void end_write() override { step_done(commit_, "COMMIT"); }
  void begin_read() override { step_done(begin_, "BEGIN"); }
  void end_read() override { step_done(commit_, "COMMIT"); }

  // A duplicate key violates the primary key, so the step fails and this throws; replace() updates
  // the row instead.
  void put(const char* key, const char* value) override { write(insert_, key, value, "INSERT"); }
  void replace(const char* key, const char* value) override { write(upsert_, key, value, "UPSERT"); }

  bool get(const char* key, char* value) override {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's key must stay
    // valid through the step.
    sqlite3_bind_blob(select_, 1, key, kKeyLen, SQLITE_STATIC);
    const int rc = sqlite3_step(select_);
    bool found = false;
    if (rc == SQLITE_ROW) {
      const int len = sqlite3_column_bytes(select_, 0);
      // The blob belongs to the statement and is gone after the reset, so it is copied out first.
      std::memcpy(value, sqlite3_column_blob(select_, 0), len < kValueLen ? len : kValueLen);
      found = true;
    } else if (rc != SQLITE_DONE) {
      fail(rc, "SELECT");
    }
    sqlite3_reset(select_);
    return found;
  }

  bool remove(const char* key) override {
    sqlite3_bind_blob(delete_, 1, key, kKeyLen, SQLITE_STATIC);
    const int rc = sqlite3_step(delete_);
    sqlite3_reset(delete_);
    if (rc != SQLITE_DONE) fail(rc, "DELETE");
    // The key is unique, so the delete changes one row or, for an absent key, none.
    return sqlite3_changes(db_) == 1;
  }

  uint64_t scan(uint64_t* sum) override {
    uint64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(scan_)) == SQLITE_ROW) {
      // Index 14 is the last digit of the key, as byte 15 is its NUL; index 99 is the value's last
      // byte.
      const auto* k = static_cast<const unsigned char*>(sqlite3_column_blob(scan_, 0));
      const auto* v = static_cast<const unsigned char*>(sqlite3_column_blob(scan_, 1));
      *sum += k[kKeyLen - 2] + v[kValueLen - 1];
      ++n;
    }
    sqlite3_reset(scan_);
    if (rc != SQLITE_DONE) fail(rc, "scan");
    return n;
  }

  std::string settings() const override {
    return "SQLite " + std::string(sqlite3_libversion()) +
           ": WITHOUT ROWID table, prepared statements, page 4096, cache_size 8 MiB, "
           "synchronous=OFF, journal_mode=OFF, locking_mode=EXCLUSIVE, mmap off, "
           "one transaction per workload, overwrite by INSERT .. ON CONFLICT DO UPDATE";
  }

 private:
  [[noreturn]] void fail(int rc, const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
  }
  void check(int rc, const char* what) {
    if (rc != SQLITE_OK) fail(rc, what);
  }
  void exec(const std::string& sql) { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str()); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), sql);
    return s;
  }
  // For statements that return no rows: anything but SQLITE_DONE throws, after the reset has made
  // the statement usable again.
  void step_done(sqlite3_stmt* s, const char* what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) fail(rc, what);
  }
  void write(sqlite3_stmt* s, const char* key, const char* value, const char* what) {
    sqlite3_bind_blob(s, 1, key, kKeyLen, SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, value, kValueLen, SQLITE_STATIC);
    step_done(s, what);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_sqlite_backend() { return std::make_unique<SqliteBackend>(); }

}  // namespace cmp
