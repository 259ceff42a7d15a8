// host_shared.cc - the shared workload: one store of N entries (16-byte
// keys, 100-byte values, filled in random order), one writer process and R
// reader processes opening it at once.  From one start signal until the
// time is up the writer runs brackets (a write bracket or transaction) of
// 1,000 overwrites of random stored keys, each reader brackets (a read
// bracket or read transaction) of 100 lookups of random stored keys; only
// brackets that ended in time count.  Figures per round: writes/s and
// reads/s (all readers together).
//
// Each engine as its users would set it up for several processes:
//   TARVEX       shared open 'S', the shared default write policy, 8 MiB
//                node cache in each process, strtwrit/endwrit and
//                strtread/endread
//   SQLite       WAL mode, synchronous=NORMAL, 8 MiB cache per connection,
//                busy timeout, BEGIN IMMEDIATE .. COMMIT / BEGIN .. COMMIT
//   Berkeley DB  one environment shared by the processes (DB_INIT_LOCK |
//                DB_INIT_MPOOL, 8 MiB pool, deadlock detection); without
//                transactions every call locks for itself, so a bracket is
//                a run of calls
//   LMDB         one environment opened by each process, a write
//                transaction per bracket, read transactions reset and
//                renewed
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend.h"
#include "host.h"
#include "host_engines.h"
#include "host_proc.h"
#include "keys.h"

namespace host {
namespace {

using cmp::kKeyLen;
using cmp::kValueLen;
// Measures how well one writer process and several reader processes share a store, for one engine
// chosen by name. For each round child_shared empties the directory, lets fill create and close
// the store, and then forks the workers, which open it for themselves. SharedStore puts the
// engines behind one interface: a worker calls open, then replace or get between the matching
// begin and end calls, then close. A StartGate lets the workers start together, and each one sends
// its operation count through one pipe, from which the parent adds up the rates.
constexpr int kWritesPerBracket = 1000;
constexpr int kReadsPerBracket = 100;

class SharedStore {
 public:
  virtual ~SharedStore() = default;
  // Makes the empty store in `dir` and opens it (for the fill).
  virtual void create(const std::string& dir) = 0;
  // Opens the store another process made, as one of several processes.
  virtual void open(const std::string& dir, bool writer) = 0;
  virtual void close() = 0;
  virtual void begin_write() = 0;
  virtual void end_write() = 0;
  virtual void begin_read() = 0;
  virtual void end_read() = 0;
  virtual void replace(const char* key, const char* value) = 0;
  // Returns false if the key is not stored; `value` needs room for kValueLen bytes.
  virtual bool get(const char* key, char* value) = 0;
  // Has to work on a store that was never opened, because child_shared makes one just to report
  // this text.
  virtual std::string settings() const = 0;
};

// ---- TARVEX
class TarvexShared : public SharedStore {
 public:
  ~TarvexShared() override { close(); }
  void create(const std::string& dir) override {
    tvx_cache();
    std::memset(&cb_, 0, sizeof cb_);
    tvx_check(bcreate(&cb_, path(dir).c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, nullptr), "bcreate");
    // Set only once bcreate has passed its check, so close() calls mclose just for a file that was
    // opened, and set before csetfile so that a failure there still leaves the file to be closed.
    open_ = true;
    tvx_check(csetfile(&cb_, TVX_POLICY_LAZY), "csetfile");
  }
  void open(const std::string& dir, bool) override {
    tvx_cache();
    std::memset(&cb_, 0, sizeof cb_);
    tvx_check(bopen(&cb_, path(dir).c_str(), TVX_MODE_SHARED, TVX_ACCESS_READWRITE, nullptr), "bopen");
    open_ = true;
    // The mode is read back from the control block after a successful bopen, since figures taken
    // under an exclusive open would say nothing about shared access.
    if (cb_.openmode == TVX_MODE_EXCLUSIVE) fail("tarvex: the shared open became exclusive");
  }
  void close() override {
    // The flag makes a second call do nothing: worker and fill close the store themselves, and the
    // destructor then calls close() again.
    if (open_) tvx_check(mclose(&cb_), "mclose");
    open_ = false;
  }
  void begin_write() override { tvx_check(strtwrit(&cb_), "strtwrit"); }
  void end_write() override { tvx_check(endwrit(&cb_), "endwrit"); }
  void begin_read() override { tvx_check(strtread(&cb_), "strtread"); }
  void end_read() override { tvx_check(endread(&cb_), "endread"); }
  void replace(const char* key, const char* value) override {
    // The call gets its own copy of the key, so the caller's const buffer is not handed to csave.
    char k[kKeyLen];
    std::memcpy(k, key, kKeyLen);
    tvx_check(csave(&cb_, 1, k, 0, value, kValueLen), "csave");
  }
  bool get(const char* key, char* value) override {
    char k[kKeyLen];
    std::memcpy(k, key, kKeyLen);
    const int rc = cfind(&cb_, 1, k, 0, value, kValueLen);
    if (rc == TVX_OK) return true;
    // A code that tvx_check lets pass counts as "not found", and worker treats that as a failure
    // because it looks up stored keys only.
    tvx_check(rc, "cfind");
    return false;
  }
  std::string settings() const override {
    return "shared open 'S' in every process (the shared default write policy 1), node cache of 4096 buffers "
           "(8 MiB) per process, write brackets strtwrit .. endwrit of csave, read brackets strtread .. endread "
           "of cfind";
  }

 private:
  static std::string path(const std::string& dir) { return dir + "/shared.tvx"; }
  bool open_ = false;
  ControlBlock cb_;
};

// ---- SQLite
class SqliteShared : public SharedStore {
 public:
  void create(const std::string& dir) override {
    connect(dir);
    // The page size has to come before the switch to WAL, since SQLite cannot change it in that
    // mode.
    db_.exec("PRAGMA page_size=4096");
    db_.exec("PRAGMA journal_mode=WAL");
    db_.exec("CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID");
    // The upsert and the select can be prepared only once the table kv exists.
    statements();
  }
  void open(const std::string& dir, bool) override {
    // WAL mode and page size are stored in the database file, so a worker does not set them again;
    // what connect sets belongs to the single connection and is needed each time.
    connect(dir);
    statements();
  }
  void close() override { db_.close(); }
  // Takes the write lock at the start of the bracket, so waiting for another connection happens
  // here and not at the first upsert.
  void begin_write() override { db_.done(begin_w_, "BEGIN IMMEDIATE"); }
  void end_write() override { db_.done(commit_, "COMMIT"); }
  // A plain BEGIN takes no lock yet; the bracket's snapshot starts with its first SELECT.
  void begin_read() override { db_.done(begin_r_, "BEGIN"); }
  void end_read() override { db_.done(commit_, "COMMIT"); }
  void replace(const char* key, const char* value) override {
    // SQLITE_STATIC means that SQLite makes no copy, so key and value must stay valid and
    // unchanged while the statement runs.
    sqlite3_bind_blob(upsert_, 1, key, kKeyLen, SQLITE_STATIC);
    sqlite3_bind_blob(upsert_, 2, value, kValueLen, SQLITE_STATIC);
    db_.done(upsert_, "UPSERT");
  }
  bool get(const char* key, char* value) override {
    sqlite3_bind_blob(select_, 1, key, kKeyLen, SQLITE_STATIC);
    const int rc = sqlite3_step(select_);
    if (rc == SQLITE_ROW) {
      const int len = sqlite3_column_bytes(select_, 0);
      // The column pointer is good only until the statement is stepped or reset, so the copy comes
      // before sqlite3_reset. It is cut to kValueLen so that a longer value cannot overrun
      // `value`.
      std::memcpy(value, sqlite3_column_blob(select_, 0), len < kValueLen ? len : kValueLen);
    }
    sqlite3_reset(select_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) db_.error("SELECT");
    return rc == SQLITE_ROW;
  }
  std::string settings() const override {
    return SqliteDb::version() +
           ": WITHOUT ROWID table, journal_mode=WAL, synchronous=NORMAL, cache_size 8 MiB per connection, "
           "busy_timeout 10 s, one connection per process, BEGIN IMMEDIATE .. COMMIT around each write bracket, "
           "BEGIN .. COMMIT around each read bracket, prepared statements";
  }

 private:
  void connect(const std::string& dir) {
    db_.open(dir + "/shared.sqlite");
    sqlite3_busy_timeout(db_.db(), 10000);
    db_.exec("PRAGMA synchronous=NORMAL");
    // A negative cache_size counts KiB instead of pages: 8 MiB is 8388608 / 1024, which gives
    // -8192.
    db_.exec("PRAGMA cache_size=-" + std::to_string(cmp::kCacheBytes / 1024));
  }
  void statements() {
    // One statement serves both uses: it inserts while fill loads the empty table, and on a key
    // already there it replaces v with the value that could not be inserted (excluded.v).
    upsert_ = db_.prepare("INSERT INTO kv(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v=excluded.v");
    select_ = db_.prepare("SELECT v FROM kv WHERE k=?1");
    begin_w_ = db_.prepare("BEGIN IMMEDIATE");
    begin_r_ = db_.prepare("BEGIN");
    commit_ = db_.prepare("COMMIT");
  }
  SqliteDb db_;
  sqlite3_stmt *upsert_ = nullptr, *select_ = nullptr, *begin_w_ = nullptr, *begin_r_ = nullptr,
               *commit_ = nullptr;
};

// ---- Berkeley DB
class BdbShared : public SharedStore {
 public:
  ~BdbShared() override { close(); }
  // DB_CREATE makes the environment and the database if they are absent and joins them otherwise,
  // so the first process and the workers can share one open.
  void create(const std::string& dir) override { open(dir, true); }
  void open(const std::string& dir, bool) override {
    bdb_check(db_env_create(&env_, 0), "db_env_create");
    bdb_cache(env_);
    // Has the deadlock detector run when a lock conflict occurs; the call it rejects returns
    // DB_LOCK_DEADLOCK, which replace and get handle by trying again.
    bdb_check(env_->set_lk_detect(env_, DB_LOCK_DEFAULT), "set_lk_detect");
    bdb_check(env_->open(env_, dir.c_str(), DB_CREATE | DB_INIT_LOCK | DB_INIT_MPOOL, 0644), "env open");
    bdb_check(db_create(&db_, env_, 0), "db_create");
    // The page size is fixed when the database is created, so it must be set before db_->open.
    bdb_check(db_->set_pagesize(db_, 4096), "set_pagesize");
    bdb_check(db_->open(db_, nullptr, "shared.bdb", nullptr, DB_BTREE, DB_CREATE, 0644), "open");
  }
  void close() override {
    // The database handle lives inside the environment and must be closed before it.
    if (db_) db_->close(db_, 0);
    db_ = nullptr;
    if (env_) env_->close(env_, 0);
    env_ = nullptr;
  }
  void begin_write() override {}
  void end_write() override {}
  void begin_read() override {}
  void end_read() override {}
  void replace(const char* key, const char* value) override {
    DBT k = bdb_dbt(key, kKeyLen), v = bdb_dbt(value, kValueLen);
    int rc;
    // Without a transaction no earlier calls of the bracket have to be undone, so the rejected put
    // can be repeated alone. Any other code ends the loop and goes to the check.
    while ((rc = db_->put(db_, nullptr, &k, &v, 0)) == DB_LOCK_DEADLOCK) {
    }
    bdb_check(rc, "put");
  }
  bool get(const char* key, char* value) override {
    DBT k = bdb_dbt(key, kKeyLen), v = bdb_dbt(value, kValueLen);
    // With DB_DBT_USERMEM the record is written straight into `value`; ulen gives the size of that
    // buffer, and a longer record makes the get fail instead of overrunning it.
    v.ulen = kValueLen;
    v.flags = DB_DBT_USERMEM;
    int rc;
    while ((rc = db_->get(db_, nullptr, &k, &v, 0)) == DB_LOCK_DEADLOCK) {
    }
    if (rc == DB_NOTFOUND) return false;
    bdb_check(rc, "get");
    return true;
  }
  std::string settings() const override {
    return bdb_version() +
           ": one environment shared by the processes (DB_INIT_LOCK | DB_INIT_MPOOL, 8 MiB pool, deadlock "
           "detection DB_LOCK_DEFAULT), DB_BTREE page 4096; no transactions (they need a log), so each put and "
           "get locks for itself and a bracket is a run of calls";
  }

 private:
  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
};

// ---- LMDB
class LmdbShared : public SharedStore {
 public:
  ~LmdbShared() override { close(); }
  void create(const std::string& dir) override { open(dir, true); }
  void open(const std::string& dir, bool) override { lmdb_open(dir, 0, &env_, &dbi_); }
  void close() override {
    // Transactions must be ended before the environment is closed. The read transaction is
    // normally still there, because end_read only resets it.
    if (rtxn_) mdb_txn_abort(rtxn_);
    rtxn_ = nullptr;
    if (wtxn_) mdb_txn_abort(wtxn_);
    wtxn_ = nullptr;
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }
  void begin_write() override {
    lmdb_check(mdb_txn_begin(env_, nullptr, 0, &wtxn_), "txn_begin");
    // txn_ is the transaction of the current bracket, so get and replace need not know which kind
    // is running.
    txn_ = wtxn_;
  }
  void end_write() override {
    MDB_txn* t = wtxn_;
    // Cleared before the commit, because mdb_txn_commit frees the handle even when it fails and
    // close() must not abort it afterwards.
    wtxn_ = txn_ = nullptr;
    lmdb_check(mdb_txn_commit(t), "txn_commit");
  }
  void begin_read() override {
    // The first bracket begins the read transaction; later ones renew the handle that end_read
    // reset, which saves allocating it again and still gives a fresh snapshot.
    if (rtxn_)
      lmdb_check(mdb_txn_renew(rtxn_), "txn_renew");
    else
      lmdb_check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &rtxn_), "txn_begin");
    txn_ = rtxn_;
  }
  void end_read() override {
    mdb_txn_reset(rtxn_);
    txn_ = nullptr;
  }
  void replace(const char* key, const char* value) override {
    MDB_val k{kKeyLen, const_cast<char*>(key)}, v{kValueLen, const_cast<char*>(value)};
    lmdb_check(mdb_put(txn_, dbi_, &k, &v, 0), "put");
  }
  bool get(const char* key, char* value) override {
    MDB_val k{kKeyLen, const_cast<char*>(key)}, v;
    const int rc = mdb_get(txn_, dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return false;
    lmdb_check(rc, "get");
    // mv_data points into the memory map and is valid only during the transaction, so the value is
    // copied out before end_read.
    std::memcpy(value, v.mv_data, v.mv_size < kValueLen ? v.mv_size : kValueLen);
    return true;
  }
  std::string settings() const override {
    return lmdb_version() +
           ": one environment opened by each process, default flags (syncs at commit), map 1 GiB, a write "
           "transaction per write bracket, a read transaction per read bracket (reset and renewed)";
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_txn *txn_ = nullptr, *wtxn_ = nullptr, *rtxn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

std::unique_ptr<SharedStore> make_store(const std::string& engine) {
  if (engine == "tarvex") return std::make_unique<TarvexShared>();
  if (engine == "sqlite") return std::make_unique<SqliteShared>();
  if (engine == "bdb") return std::make_unique<BdbShared>();
  if (engine == "lmdb") return std::make_unique<LmdbShared>();
  fail("unknown engine " + engine);
}

void fill(const std::string& engine, const std::string& dir, uint32_t n, const cmp::ValuePool& pool) {
  auto s = make_store(engine);
  s->create(dir);
  std::vector<uint32_t> order;
  // The fixed seed gives the same insertion order for every engine and round.
  cmp::shuffle_order(order, n, 0x5EED);
  char key[kKeyLen];
  s->begin_write();
  for (uint32_t i : order) {
    cmp::present_key(i, key);
    s->replace(key, pool.value(i, 0));
  }
  s->end_write();
  // Closed before child_shared forks, since an open SQLite or LMDB handle must not be used across
  // a fork.
  s->close();
}

// One worker's part: open, wait for the start, brackets until the time is
// up; writes "<role> <operations>" to `out`.
int worker(const std::string& engine, const std::string& dir, bool writer, uint32_t n, double seconds, uint64_t seed,
           const cmp::ValuePool& pool, StartGate& gate, int out) {
  auto s = make_store(engine);
  s->open(dir, writer);
  cmp::Rng rng(seed);
  char key[kKeyLen], value[kValueLen];
  uint64_t ops = 0;
  gate.worker_ready();
  // The deadline is set after the wait for the start, so opening the store does not use up
  // measured time.
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // The clock is read only between brackets, so a bracket once begun runs to its end. If three
  // write brackets end in time and a fourth ends late, the writer reports 3000.
  for (uint32_t round = 1; Clock::now() < end; ++round) {
    if (writer) {
      s->begin_write();
      for (int i = 0; i < kWritesPerBracket; ++i) {
        const uint32_t k = rng.below(n);
        cmp::present_key(k, key);
        // The round number serves as the generation and starts at 1, so the bytes come from
        // another offset than the fill's generation 0: for entry 0 the offset goes from 0 to
        // 40503.
        s->replace(key, pool.value(k, round));
      }
      s->end_write();
    } else {
      s->begin_read();
      for (int i = 0; i < kReadsPerBracket; ++i) {
        cmp::present_key(rng.below(n), key);
        if (!s->get(key, value)) fail("a stored key was not found");
      }
      s->end_read();
    }
    if (Clock::now() > end) break;  // ended late: not counted
    ops += writer ? kWritesPerBracket : kReadsPerBracket;
  }
  s->close();
  write_line(out, std::string(writer ? "w " : "r ") + std::to_string(ops));
  return 0;
}

}  // namespace

void child_shared(const std::string& engine, const Params& p) {
  const std::string dir = p.dir + "/shared-" + engine;
  // Built once before the forks, so the workers inherit it instead of generating it again.
  const cmp::ValuePool pool;
  report_setting(make_store(engine)->settings());
  for (int round = 0; round < p.shared_rounds; ++round) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    fill(engine, dir, p.shared_entries, pool);
    StartGate gate;
    Pipe results;
    std::vector<pid_t> pids;
    // Worker 0 is the writer and workers 1 to p.readers are the readers, hence the p.readers + 1
    // in wait_ready. The seed 1000 * round + w gives each a sequence of its own, for example 2003
    // for worker 3 in round 2.
    for (int w = 0; w <= p.readers; ++w) {
      const pid_t pid = fork_worker([&, w] {
        results.close_read();
        return worker(engine, dir, w == 0, p.shared_entries, p.shared_seconds, 1000u * round + w, pool, gate,
                      results.wr);
      });
      if (pid < 0) fail("fork failed");
      pids.push_back(pid);
    }
    // The parent gives up its own write end, or read_all would never see the end of the pipe.
    results.close_write();
    gate.wait_ready(p.readers + 1);
    gate.open();
    bool ok = true;
    // The wait stands before `&& ok`, so every worker is still waited for after one has failed.
    for (pid_t pid : pids) ok = wait_worker(pid) == 0 && ok;
    if (!ok) fail("a worker process failed (see its message)");
    // Lines may arrive in any order, as the role says where a count belongs: "r 500", "w 3000" and
    // "r 700" give 3000 writes and 1200 reads.
    std::istringstream in(read_all(results.rd));
    std::string role;
    uint64_t ops = 0, writes = 0, reads = 0;
    while (in >> role >> ops) (role == "w" ? writes : reads) += ops;
    report_value("writes_per_s", static_cast<double>(writes) / p.shared_seconds);
    report_value("reads_per_s", static_cast<double>(reads) / p.shared_seconds);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace host
