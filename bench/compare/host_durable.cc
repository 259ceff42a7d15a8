// host_durable.cc - the durable workload: T transactions of 10 inserts each
// (16-byte keys in random order, 100-byte values) into a fresh store, each
// committed so that it survives a power loss.  This child runs without the
// no-sync preload, its stores under the run's folder on the disk.  Figure:
// commits/s.
//   TARVEX        write policy 4, exclusive open, per transaction one write
//                 bracket: strtwrit, transbeg mode 3 (entry changes logged),
//                 10 cdupadd, transend mode 2 (the log's first node kept for
//                 the next transbeg), endwrit; the end mark of the write
//                 access is flushed before endwrit returns
//   TARVEX with backup image  the same with a backup image attached
//                 (imageback), so that a write access torn by a power loss
//                 can be undone
//   TARVEX, each call its own write access  transbeg, 10 cdupadd, transend
//                 without a bracket around them (a fortieth of the
//                 transactions: each access pays its own syncs)
//   SQLite        journal_mode=WAL, synchronous=FULL, BEGIN .. 10 INSERT ..
//                 COMMIT
//   Berkeley DB   a transactional environment (log, locks, pool, 8 MiB),
//                 DB_TXN_SYNC commits
//   LMDB          default flags (a sync at every commit)
//
// The crash check (child_crash, TARVEX with a backup image and without): a
// writer process runs such transactions (one write bracket each) and after
// each commit returned reports its number on a pipe; the parent kills it
// (SIGKILL) after a random number of commits and a random delay, recovers
// the file as the README's "Recovery after a crash" says (bopen; on -40
// _bopen, then imagerest from the image, or clrwrit without one or when the
// image is older; transtst; transroll on -112; close) and checks that every
// reported transaction is there whole, at most the one after it (its commit
// may have been under way or done when the kill came) is there whole too,
// and nothing else is.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "host.h"
#include "host_engines.h"
#include "host_proc.h"
#include "host_sync_count.h"
#include "keys.h"
#include "report_util.h"
#include "results.h"

namespace host {
namespace {

using cmp::kKeyLen;
using cmp::kValueLen;
constexpr int kInsertsPerTransaction = 10;

class DurableStore {
 public:
  virtual ~DurableStore() = default;
  virtual void create(const std::string& dir) = 0;
  virtual void close() = 0;
  virtual void begin() = 0;
  virtual void put(const char* key, const char* value) = 0;
  virtual void commit() = 0;
  virtual std::string settings() const = 0;
};

// ---- TARVEX
class TarvexDurable : public DurableStore {
 public:
  // `bracket`: the whole transaction in one write bracket; else each call
  // is a write access of its own.
  TarvexDurable(bool image, bool bracket) : image_(image), bracket_(bracket) {}
  ~TarvexDurable() override { close(); }
  static std::string file(const std::string& dir) { return dir + "/durable.tvx"; }
  static std::string image_file(const std::string& dir) { return dir + "/durable.img"; }
  void create(const std::string& dir) override {
    tvx_cache();
    std::memset(&cb_, 0, sizeof cb_);
    tvx_check(bcreate(&cb_, file(dir).c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, nullptr), "bcreate");
    open_ = true;
    tvx_check(csetfile(&cb_, TVX_POLICY_MARKER), "csetfile");
    if (image_) {
      std::memset(&img_, 0, sizeof img_);
      tvx_check(bcreate(&img_, image_file(dir).c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, nullptr),
                "bcreate image");
      img_open_ = true;
      tvx_check(imageback(&cb_, &img_), "imageback");
    }
  }
  void close() override {
    if (open_) tvx_check(mclose(&cb_), "mclose");
    open_ = false;
    if (img_open_) tvx_check(imgclose(&img_), "imgclose");
    img_open_ = false;
  }
  void begin() override {
    if (bracket_) tvx_check(strtwrit(&cb_), "strtwrit");
    tvx_check(transbeg(&cb_, 3, nullptr), "transbeg");
  }
  void put(const char* key, const char* value) override {
    char k[kKeyLen];
    std::memcpy(k, key, kKeyLen);
    tvx_check(cdupadd(&cb_, 1, k, 0, value, kValueLen), "cdupadd");
  }
  void commit() override {
    tvx_check(transend(&cb_, 2), "transend");
    if (bracket_) tvx_check(endwrit(&cb_), "endwrit");
  }
  std::string settings() const override {
    return std::string("exclusive open 'E', write policy 4, node cache 4096 buffers (8 MiB)") +
           (image_ ? ", a backup image attached (imageback)" : "") +
           (bracket_ ? "; per transaction one write bracket: strtwrit, transbeg mode 3, 10 cdupadd, transend "
                       "mode 2, endwrit (the commit is done when endwrit returns)"
                     : "; per transaction transbeg mode 3, 10 cdupadd (each a write access of its own), "
                       "transend mode 2");
  }

 private:
  bool image_, bracket_;
  bool open_ = false, img_open_ = false;
  ControlBlock cb_, img_;
};

// ---- SQLite
class SqliteDurable : public DurableStore {
 public:
  void create(const std::string& dir) override {
    db_.open(dir + "/durable.sqlite");
    db_.exec("PRAGMA page_size=4096");
    db_.exec("PRAGMA cache_size=-" + std::to_string(cmp::kCacheBytes / 1024));
    db_.exec("PRAGMA journal_mode=WAL");
    db_.exec("PRAGMA synchronous=FULL");
    db_.exec("CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID");
    insert_ = db_.prepare("INSERT INTO kv(k, v) VALUES(?1, ?2)");
    begin_ = db_.prepare("BEGIN");
    commit_ = db_.prepare("COMMIT");
  }
  void close() override { db_.close(); }
  void begin() override { db_.done(begin_, "BEGIN"); }
  void put(const char* key, const char* value) override {
    sqlite3_bind_blob(insert_, 1, key, kKeyLen, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, value, kValueLen, SQLITE_STATIC);
    db_.done(insert_, "INSERT");
  }
  void commit() override { db_.done(commit_, "COMMIT"); }
  std::string settings() const override {
    return SqliteDb::version() +
           ": WITHOUT ROWID table, journal_mode=WAL, synchronous=FULL, cache_size 8 MiB, prepared statements, "
           "BEGIN .. COMMIT per transaction";
  }

 private:
  SqliteDb db_;
  sqlite3_stmt *insert_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
};

// ---- Berkeley DB
class BdbDurable : public DurableStore {
 public:
  ~BdbDurable() override { close(); }
  void create(const std::string& dir) override {
    bdb_check(db_env_create(&env_, 0), "db_env_create");
    bdb_cache(env_);
    bdb_check(env_->open(env_, dir.c_str(),
                         DB_CREATE | DB_INIT_TXN | DB_INIT_LOG | DB_INIT_LOCK | DB_INIT_MPOOL | DB_RECOVER, 0644),
              "env open");
    bdb_check(db_create(&db_, env_, 0), "db_create");
    bdb_check(db_->set_pagesize(db_, 4096), "set_pagesize");
    bdb_check(db_->open(db_, nullptr, "durable.bdb", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644), "open");
  }
  void close() override {
    if (txn_) txn_->abort(txn_);
    txn_ = nullptr;
    if (db_) db_->close(db_, 0);
    db_ = nullptr;
    if (env_) env_->close(env_, 0);
    env_ = nullptr;
  }
  void begin() override { bdb_check(env_->txn_begin(env_, nullptr, &txn_, DB_TXN_SYNC), "txn_begin"); }
  void put(const char* key, const char* value) override {
    DBT k = bdb_dbt(key, kKeyLen), v = bdb_dbt(value, kValueLen);
    bdb_check(db_->put(db_, txn_, &k, &v, DB_NOOVERWRITE), "put");
  }
  void commit() override {
    DB_TXN* t = txn_;
    txn_ = nullptr;
    bdb_check(t->commit(t, DB_TXN_SYNC), "commit");
  }
  std::string settings() const override {
    return bdb_version() +
           ": transactional environment (DB_INIT_TXN | DB_INIT_LOG | DB_INIT_LOCK | DB_INIT_MPOOL, 8 MiB pool), "
           "DB_BTREE page 4096, a transaction per 10 puts committed with DB_TXN_SYNC";
  }

 private:
  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
  DB_TXN* txn_ = nullptr;
};

// ---- LMDB
class LmdbDurable : public DurableStore {
 public:
  ~LmdbDurable() override { close(); }
  void create(const std::string& dir) override { lmdb_open(dir, 0, &env_, &dbi_); }
  void close() override {
    if (txn_) mdb_txn_abort(txn_);
    txn_ = nullptr;
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }
  void begin() override { lmdb_check(mdb_txn_begin(env_, nullptr, 0, &txn_), "txn_begin"); }
  void put(const char* key, const char* value) override {
    MDB_val k{kKeyLen, const_cast<char*>(key)}, v{kValueLen, const_cast<char*>(value)};
    lmdb_check(mdb_put(txn_, dbi_, &k, &v, MDB_NOOVERWRITE), "put");
  }
  void commit() override {
    MDB_txn* t = txn_;
    txn_ = nullptr;
    lmdb_check(mdb_txn_commit(t), "txn_commit");
  }
  std::string settings() const override {
    return lmdb_version() +
           ": default flags (the data and the meta page synced at every commit), map 1 GiB, a write transaction "
           "per 10 puts";
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

std::unique_ptr<DurableStore> make_store(const std::string& engine) {
  if (engine == "tarvex") return std::make_unique<TarvexDurable>(false, true);
  if (engine == "tarvex-image") return std::make_unique<TarvexDurable>(true, true);
  if (engine == "tarvex-calls") return std::make_unique<TarvexDurable>(false, false);
  if (engine == "sqlite") return std::make_unique<SqliteDurable>();
  if (engine == "bdb") return std::make_unique<BdbDurable>();
  if (engine == "lmdb") return std::make_unique<LmdbDurable>();
  fail("unknown engine " + engine);
}

// Transaction t (from 1) inserts the keys of order[(t-1)*10 ..].
void transaction(DurableStore& s, const std::vector<uint32_t>& order, uint32_t t, const cmp::ValuePool& pool) {
  char key[kKeyLen];
  s.begin();
  for (int j = 0; j < kInsertsPerTransaction; ++j) {
    const uint32_t k = order[(t - 1) * kInsertsPerTransaction + j];
    cmp::present_key(k, key);
    s.put(key, pool.value(k, 0));
  }
  s.commit();
}

}  // namespace

void child_durable(const std::string& engine, const Params& p) {
  if (cmp::eatmydata_loaded()) fail("libeatmydata is loaded: the durable run needs real syncs");
  const std::string dir = p.dir + "/durable-" + engine;
  const cmp::ValuePool pool;
  std::vector<uint32_t> order;
  cmp::shuffle_order(order, p.transactions * kInsertsPerTransaction, 0xD0AB);
  // Each call its own write access costs ten times the syncs: a fortieth
  // of the transactions gives its rate soon enough.
  const uint32_t count = engine == "tarvex-calls" ? std::max<uint32_t>(p.transactions / 40, 1) : p.transactions;
  const bool ours = cmp::is_tarvex(engine);
  report_setting(make_store(engine)->settings());
  if (count != p.transactions) report_note("transactions " + std::to_string(count));
  for (int round = 0; round < p.durable_rounds; ++round) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto s = make_store(engine);
    s->create(dir);
    uint32_t unsynced = 0;
    const uint64_t syncs0 = sync_count();
    const auto t0 = Clock::now();
    for (uint32_t t = 1; t <= count; ++t) {
      transaction(*s, order, t, pool);
      // Nothing a commit wrote may wait for a later sync.
      if (ours && unsynced_files() != 0) ++unsynced;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const uint64_t syncs = sync_count() - syncs0;
    s->close();
    report_value("commits_per_s", count / secs);
    report_value("syncs_per_commit", static_cast<double>(syncs) / count);
    if (ours) report_value("unsynced_commits", unsynced);
  }
  std::filesystem::remove_all(dir);
}

namespace {

// The recovery the README documents; returns what it did.
std::string recover(const std::string& dir, bool image) {
  std::string steps;
  ControlBlock cb, img;
  std::memset(&cb, 0, sizeof cb);
  const std::string path = TarvexDurable::file(dir);
  int rc = bopen(&cb, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE, nullptr);
  if (rc != TVX_E_MARKER) {
    tvx_check(rc, "bopen");
    steps += "bopen 0 (no marker)";
  } else {
    steps += "bopen -40 (marker set), _bopen";
    tvx_check(_bopen(&cb, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE), "_bopen");
    if (image) {
      std::memset(&img, 0, sizeof img);
      tvx_check(imgopen(&img, TarvexDurable::image_file(dir).c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ),
                "imgopen");
      rc = imagerest(&cb, &img);
      imgclose(&img);
      if (rc != -2) tvx_check(rc, "imagerest");
      steps += rc == -2 ? ", imagerest -2 (the image is older: nothing was torn)" : ", imagerest";
    }
    if (!image || rc == -2) {
      tvx_check(clrwrit(&cb), "clrwrit");
      steps += ", clrwrit";
    }
  }
  rc = transtst(&cb);
  if (rc == TVX_E_LOGENTRIES) {
    tvx_check(transroll(&cb, nullptr, 0, nullptr), "transroll");
    steps += ", transtst -112, transroll";
  } else if (rc == 0 || rc == TVX_E_LOGEMPTY) {
    // No log, or the empty one a mode-2 transend keeps: nothing to undo.
    steps += ", transtst " + std::to_string(rc);
  } else {
    tvx_check(rc, "transtst");
  }
  tvx_check(mclose(&cb), "mclose");
  return steps;
}

}  // namespace

void child_crash(const std::string& engine, const Params& p) {
  const bool image = engine != "tarvex-plain";
  const std::string dir = p.dir + "/crash";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const uint32_t total = p.transactions;
  const cmp::ValuePool pool;
  std::vector<uint32_t> order;
  cmp::shuffle_order(order, total * kInsertsPerTransaction, 0xC4A5);
  cmp::Rng rng(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  // Killed after a random number of reported commits (in the first three
  // quarters of the run) and a random delay of up to 3 ms.
  const uint32_t kill_after = 1 + rng.below(total * 3 / 4 > 1 ? total * 3 / 4 : 1);
  const uint32_t delay_us = rng.below(3000);

  Pipe commits;
  const pid_t writer = fork_worker([&] {
    commits.close_read();
    TarvexDurable s(image, true);
    s.create(dir);
    for (uint32_t t = 1; t <= total; ++t) {
      transaction(s, order, t, pool);
      const uint32_t n = t;
      if (write(commits.wr, &n, sizeof n) != sizeof n) return 1;
    }
    s.close();
    return 0;
  });
  if (writer < 0) fail("fork failed");
  commits.close_write();
  uint32_t reported = 0, n = 0;
  bool killed = false;
  while (read(commits.rd, &n, sizeof n) == sizeof n) {
    reported = n;
    if (!killed && reported >= kill_after) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      kill(writer, SIGKILL);
      killed = true;
    }
  }
  const int rc = wait_worker(writer);
  if (!killed || rc != 128 + SIGKILL) fail("the writer was not killed (exit " + std::to_string(rc) + ")");

  const std::string steps = recover(dir, image);
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  tvx_check(bopen(&cb, TarvexDurable::file(dir).c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ, nullptr), "bopen");
  // present[t]: how many of transaction t's keys are in the file.
  auto present = [&](uint32_t t) {
    int found = 0;
    char key[kKeyLen], value[kValueLen];
    for (int j = 0; j < kInsertsPerTransaction; ++j) {
      const uint32_t k = order[(t - 1) * kInsertsPerTransaction + j];
      cmp::present_key(k, key);
      if (cfind(&cb, 1, key, 0, value, kValueLen) == TVX_OK && std::memcmp(value, pool.value(k, 0), kValueLen) == 0)
        ++found;
    }
    return found;
  };
  uint32_t whole = 0, broken = 0;
  for (uint32_t t = 1; t <= reported; ++t) {
    const int f = present(t);
    if (f == kInsertsPerTransaction) ++whole;
    else ++broken;
  }
  int next = reported < total ? present(reported + 1) : 0;
  uint64_t entries = 0;
  {
    char value[kValueLen];
    int r = cfirst(&cb, 1, value, kValueLen);
    while (r == TVX_OK) {
      ++entries;
      r = cnext(&cb, 1, value, kValueLen);
    }
  }
  mclose(&cb);
  const bool in_doubt = next == kInsertsPerTransaction;
  const uint64_t expected = static_cast<uint64_t>(reported + (in_doubt ? 1 : 0)) * kInsertsPerTransaction;
  const bool ok = broken == 0 && (next == 0 || in_doubt) && entries == expected;
  report_setting(std::string(image ? "TARVEX with backup image" : "TARVEX without a backup image") +
                 ", as in the durable run; killed after " +
                 std::to_string(kill_after) + " reported commits and " + std::to_string(delay_us) + " µs");
  report_value("reported", reported);
  report_value("whole", whole);
  report_value("in_doubt_present", in_doubt ? 1 : 0);
  report_value("entries", static_cast<double>(entries));
  report_value("ok", ok ? 1 : 0);
  report_note("recovery: " + steps);
  if (!ok)
    report_note("the check failed: " + std::to_string(broken) + " reported transactions not whole, " +
                std::to_string(next) + " keys of the next one, " + std::to_string(entries) + " entries for " +
                std::to_string(expected) + " expected");
  std::filesystem::remove_all(dir);
}

}  // namespace host
