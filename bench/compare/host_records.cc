// host_records.cc - the records workload: N records of five fields
//   name     16 bytes (15 digits and a NUL), keyed, unique
//   group    32-bit integer, keyed with duplicates (N / 100 groups of about
//            100 records)
//   street   a string of 28 characters, not keyed
//   amount   32-bit integer, not keyed
//   balance  double, not keyed
// in a fresh store per round, then the steps, each one bracket (a write or
// read bracket, a transaction, or a sync at its end) and each in its own
// random order:
//   add          every record
//   find name    a lookup by name and a read of the record, for each record
//   find group   for each group, every record of that group read
//   update group the record found by name gets another group (a keyed
//                field changes)
//   delete       the record found by name is deleted
// Figures: µs per record of each step.  Each engine with an 8 MiB cache and
// its data-file form:
//   TARVEX       a data file (dbcreate; index 1 type 0 for the name, index
//                2 type 5 with duplicates for the group), exclusive open,
//                write policy 0 and a cflush at the end of each writing
//                step; dadd, cidfind + cidread, cidfind + dseq, dupdate,
//                ddelete
//   SQLite       a table with an integer primary key and two secondary
//                indexes (UNIQUE on name, one on group), prepared
//                statements, one transaction per step
//   Berkeley DB  a primary database by record number with two associated
//                secondaries (name unique, group sorted duplicates) in one
//                private environment with the cache; DB->sync after each
//                writing step
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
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

constexpr uint32_t kPerGroup = 100;

#pragma pack(push, 1)
struct Person {
  char name[16];
  int32_t group;
  char street[32];
  int32_t amount;
  double balance;
};
#pragma pack(pop)

void make_person(uint32_t i, uint32_t groups, Person* p) {
  std::memset(p, 0, sizeof *p);
  cmp::make_key(2 * i, p->name);
  p->group = static_cast<int32_t>(i % groups);
  std::snprintf(p->street, sizeof p->street, "%05u Long St, Flat %08u", i % 99991, i % 100000000);
  p->amount = static_cast<int32_t>(i * 7);
  p->balance = i * 0.25;
}

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  virtual void create(const std::string& dir) = 0;
  virtual void close() = 0;
  virtual void begin(bool write) = 0;
  virtual void end(bool write) = 0;
  virtual void add(const Person& p) = 0;
  // Finds the record by name and reads it into *p; false if absent.
  virtual bool find_name(const char* name, Person* p) = 0;
  // Reads every record of the group; their count, a byte of each folded
  // into *sum.
  virtual uint32_t read_group(int32_t group, uint64_t* sum) = 0;
  // The record found by name gets `group`; false if absent.
  virtual bool set_group(const char* name, int32_t group) = 0;
  // Deletes the record found by name; false if absent.
  virtual bool remove(const char* name) = 0;
  virtual std::string settings() const = 0;
};

// ---- TARVEX
class TarvexRecords : public RecordStore {
 public:
  TarvexRecords() {
    const TvxField list[] = {{'S', TVX_KEY_STRING, 'U', sizeof p_.name, 1, p_.name},
                             {'L', TVX_KEY_LONG, 'D', 4, 2, &p_.group},
                             {'S', 'N', 'N', sizeof p_.street, 0, p_.street},
                             {'L', 'N', 'N', 4, 0, &p_.amount},
                             {'D', 'N', 'N', 8, 0, &p_.balance},
                             {'E', 0, 0, 0, 0, nullptr}};
    static_assert(sizeof list == sizeof fields_);
    std::memcpy(fields_, list, sizeof list);
  }
  ~TarvexRecords() override { close(); }
  void create(const std::string& dir) override {
    tvx_cache();
    const TvxKeyDesc keys[] = {{1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
    std::memset(&cb_, 0, sizeof cb_);
    const std::string path = dir + "/records.tvx";
    tvx_check(dbcreate(&cb_, path.c_str(), recbuf_, sizeof recbuf_, TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, keys),
          "dbcreate");
    open_ = true;
    tvx_check(csetfile(&cb_, TVX_POLICY_LAZY), "csetfile");
  }
  void close() override {
    if (open_) tvx_check(mclose(&cb_), "mclose");
    open_ = false;
  }
  void begin(bool) override {}
  void end(bool write) override {
    if (write) tvx_check(cflush(&cb_), "cflush");
  }
  void add(const Person& p) override {
    p_ = p;
    tvx_check(dadd(&cb_, fields_), "dadd");
  }
  bool find_name(const char* name, Person* p) override {
    if (!find(name)) return false;
    tvx_check(cidread(&cb_, fields_), "cidread");
    *p = p_;
    return true;
  }
  uint32_t read_group(int32_t group, uint64_t* sum) override {
    int32_t key = group;
    int rc = cidfind(&cb_, 2, &key, TVX_KEY_LONG, 1);
    if (rc == -1) return 0;
    tvx_check(rc, "cidfind");
    uint32_t n = 0;
    for (;;) {
      tvx_check(cidread(&cb_, fields_), "cidread");
      if (p_.group != group) break;
      *sum += static_cast<unsigned char>(p_.street[0]) + static_cast<uint32_t>(p_.amount);
      ++n;
      rc = dseq(&cb_, 2, 1);
      if (rc == -1) break;
      tvx_check(rc, "dseq");
    }
    return n;
  }
  bool set_group(const char* name, int32_t group) override {
    if (!find(name)) return false;
    tvx_check(cidread(&cb_, fields_), "cidread");
    p_.group = group;
    tvx_check(dupdate(&cb_, fields_), "dupdate");
    return true;
  }
  bool remove(const char* name) override {
    if (!find(name)) return false;
    tvx_check(ddelete(&cb_, fields_), "ddelete");
    return true;
  }
  std::string settings() const override {
    return "a data file (dbcreate): index 1 key type 0 unique (name), index 2 key type 5 with duplicates "
           "(group), exclusive open 'E', write policy 0, node cache 4096 buffers (8 MiB), cflush at the end of "
           "each writing step; dadd, cidfind + cidread, cidfind + cidread/dseq, cidfind + cidread + dupdate, "
           "cidfind + ddelete";
  }

 private:
  bool find(const char* name) {
    char key[16];
    std::memcpy(key, name, sizeof key);
    const int rc = cidfind(&cb_, 1, key, TVX_KEY_STRING, 1);
    if (rc == -1) return false;
    tvx_check(rc, "cidfind");
    return true;
  }
  Person p_{};
  TvxField fields_[6];
  uint8_t recbuf_[512];
  bool open_ = false;
  ControlBlock cb_;
};

// ---- SQLite
class SqliteRecords : public RecordStore {
 public:
  void create(const std::string& dir) override {
    db_.open(dir + "/records.sqlite");
    db_.exec("PRAGMA page_size=4096");
    db_.exec("PRAGMA cache_size=-" + std::to_string(cmp::kCacheBytes / 1024));
    db_.exec("PRAGMA synchronous=OFF");
    db_.exec("PRAGMA journal_mode=OFF");
    db_.exec("PRAGMA locking_mode=EXCLUSIVE");
    db_.exec("CREATE TABLE person(id INTEGER PRIMARY KEY, name BLOB NOT NULL, grp INTEGER NOT NULL, street TEXT, "
         "amount INTEGER, balance REAL)");
    db_.exec("CREATE UNIQUE INDEX person_name ON person(name)");
    db_.exec("CREATE INDEX person_grp ON person(grp)");
    insert_ = db_.prepare("INSERT INTO person(name, grp, street, amount, balance) VALUES(?1, ?2, ?3, ?4, ?5)");
    by_name_ = db_.prepare("SELECT name, grp, street, amount, balance FROM person WHERE name=?1");
    by_group_ = db_.prepare("SELECT name, grp, street, amount, balance FROM person WHERE grp=?1");
    update_ = db_.prepare("UPDATE person SET grp=?2 WHERE name=?1");
    delete_ = db_.prepare("DELETE FROM person WHERE name=?1");
    begin_ = db_.prepare("BEGIN");
    commit_ = db_.prepare("COMMIT");
  }
  void close() override { db_.close(); }
  void begin(bool) override { db_.done(begin_, "BEGIN"); }
  void end(bool) override { db_.done(commit_, "COMMIT"); }
  void add(const Person& p) override {
    sqlite3_bind_blob(insert_, 1, p.name, sizeof p.name, SQLITE_STATIC);
    sqlite3_bind_int(insert_, 2, p.group);
    sqlite3_bind_text(insert_, 3, p.street, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert_, 4, p.amount);
    sqlite3_bind_double(insert_, 5, p.balance);
    db_.done(insert_, "INSERT");
  }
  bool find_name(const char* name, Person* p) override {
    sqlite3_bind_blob(by_name_, 1, name, 16, SQLITE_STATIC);
    const int rc = sqlite3_step(by_name_);
    if (rc == SQLITE_ROW) row(by_name_, p);
    sqlite3_reset(by_name_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) db_.error("SELECT");
    return rc == SQLITE_ROW;
  }
  uint32_t read_group(int32_t group, uint64_t* sum) override {
    sqlite3_bind_int(by_group_, 1, group);
    uint32_t n = 0;
    int rc;
    Person p;
    while ((rc = sqlite3_step(by_group_)) == SQLITE_ROW) {
      row(by_group_, &p);
      *sum += static_cast<unsigned char>(p.street[0]) + static_cast<uint32_t>(p.amount);
      ++n;
    }
    sqlite3_reset(by_group_);
    if (rc != SQLITE_DONE) db_.error("SELECT");
    return n;
  }
  bool set_group(const char* name, int32_t group) override {
    sqlite3_bind_blob(update_, 1, name, 16, SQLITE_STATIC);
    sqlite3_bind_int(update_, 2, group);
    db_.done(update_, "UPDATE");
    return db_.changes() == 1;
  }
  bool remove(const char* name) override {
    sqlite3_bind_blob(delete_, 1, name, 16, SQLITE_STATIC);
    db_.done(delete_, "DELETE");
    return db_.changes() == 1;
  }
  std::string settings() const override {
    return SqliteDb::version() +
           ": table person(id INTEGER PRIMARY KEY, name, grp, street, amount, balance) with a UNIQUE index on "
           "name and an index on grp, prepared statements, page 4096, cache_size 8 MiB, synchronous=OFF, "
           "journal_mode=OFF, locking_mode=EXCLUSIVE, one transaction per step; update by UPDATE .. WHERE "
           "name=?, delete by DELETE .. WHERE name=?";
  }

 private:
  static void row(sqlite3_stmt* s, Person* p) {
    std::memset(p, 0, sizeof *p);
    const int nl = sqlite3_column_bytes(s, 0);
    std::memcpy(p->name, sqlite3_column_blob(s, 0), nl < 16 ? nl : 16);
    p->group = sqlite3_column_int(s, 1);
    const unsigned char* street = sqlite3_column_text(s, 2);
    if (street) std::snprintf(p->street, sizeof p->street, "%s", street);
    p->amount = sqlite3_column_int(s, 3);
    p->balance = sqlite3_column_double(s, 4);
  }
  SqliteDb db_;
  sqlite3_stmt *insert_ = nullptr, *by_name_ = nullptr, *by_group_ = nullptr, *update_ = nullptr,
               *delete_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
};

// ---- Berkeley DB
int name_of(DB*, const DBT*, const DBT* data, DBT* result) {
  std::memset(result, 0, sizeof *result);
  result->data = static_cast<Person*>(data->data)->name;
  result->size = sizeof Person::name;
  return 0;
}

int group_of(DB*, const DBT*, const DBT* data, DBT* result) {
  std::memset(result, 0, sizeof *result);
  result->data = &static_cast<Person*>(data->data)->group;
  result->size = sizeof(int32_t);
  return 0;
}

class BdbRecords : public RecordStore {
 public:
  ~BdbRecords() override { close(); }
  void create(const std::string& dir) override {
    bdb_check(db_env_create(&env_, 0), "db_env_create");
    bdb_cache(env_);
    bdb_check(env_->open(env_, dir.c_str(), DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, 0644), "env open");
    primary_ = open_db("person.bdb", 0);
    name_ = open_db("name.bdb", 0);
    group_ = open_db("group.bdb", DB_DUPSORT);
    bdb_check(primary_->associate(primary_, nullptr, name_, name_of, 0), "associate name");
    bdb_check(primary_->associate(primary_, nullptr, group_, group_of, 0), "associate group");
  }
  void close() override {
    for (DB** d : {&name_, &group_, &primary_}) {
      if (*d) (*d)->close(*d, 0);
      *d = nullptr;
    }
    if (env_) env_->close(env_, 0);
    env_ = nullptr;
  }
  void begin(bool) override {}
  void end(bool write) override {
    if (!write) return;
    for (DB* d : {primary_, name_, group_}) bdb_check(d->sync(d, 0), "sync");
  }
  void add(const Person& p) override {
    // Big-endian ids: byte order is number order, new records go to the end.
    const uint32_t id = htonl(++next_id_);
    DBT k = bdb_dbt(&id, sizeof id), v = bdb_dbt(&p, sizeof p);
    bdb_check(primary_->put(primary_, nullptr, &k, &v, DB_NOOVERWRITE), "put");
  }
  bool find_name(const char* name, Person* p) override {
    uint32_t id = 0;
    return by_name(name, &id, p);
  }
  uint32_t read_group(int32_t group, uint64_t* sum) override {
    DBC* c = nullptr;
    bdb_check(group_->cursor(group_, nullptr, &c, 0), "cursor");
    DBT k = bdb_dbt(&group, sizeof group), pk, v;
    std::memset(&pk, 0, sizeof pk);
    std::memset(&v, 0, sizeof v);
    uint32_t n = 0;
    int rc = c->pget(c, &k, &pk, &v, DB_SET);
    while (rc == 0) {
      const Person* p = static_cast<const Person*>(v.data);
      *sum += static_cast<unsigned char>(p->street[0]) + static_cast<uint32_t>(p->amount);
      ++n;
      rc = c->pget(c, &k, &pk, &v, DB_NEXT_DUP);
    }
    c->close(c);
    if (rc != DB_NOTFOUND) bdb_check(rc, "cursor pget");
    return n;
  }
  bool set_group(const char* name, int32_t group) override {
    uint32_t id = 0;
    Person p;
    if (!by_name(name, &id, &p)) return false;
    p.group = group;
    DBT k = bdb_dbt(&id, sizeof id), v = bdb_dbt(&p, sizeof p);
    bdb_check(primary_->put(primary_, nullptr, &k, &v, 0), "put");
    return true;
  }
  bool remove(const char* name) override {
    DBT k = bdb_dbt(name, sizeof Person::name);
    const int rc = name_->del(name_, nullptr, &k, 0);
    if (rc == DB_NOTFOUND) return false;
    bdb_check(rc, "del");
    return true;
  }
  std::string settings() const override {
    return bdb_version() +
           ": a primary DB_BTREE keyed by record number, two associated secondaries (name unique, group with "
           "DB_DUPSORT), one private environment with an 8 MiB cache for the three, page size default, "
           "DB->sync after each writing step; find by DB->pget on a secondary, group by a cursor's pget "
           "(DB_SET, DB_NEXT_DUP), update by pget + put on the primary, delete by del on the name secondary";
  }

 private:
  DB* open_db(const char* file, uint32_t flags) {
    DB* d = nullptr;
    bdb_check(db_create(&d, env_, 0), "db_create");
    if (flags) bdb_check(d->set_flags(d, flags), "set_flags");
    bdb_check(d->open(d, nullptr, file, nullptr, DB_BTREE, DB_CREATE, 0644), "open");
    return d;
  }
  bool by_name(const char* name, uint32_t* id, Person* p) {
    DBT k = bdb_dbt(name, sizeof Person::name), pk, v;
    std::memset(&pk, 0, sizeof pk);
    pk.data = id;
    pk.ulen = sizeof *id;
    pk.flags = DB_DBT_USERMEM;
    std::memset(&v, 0, sizeof v);
    v.data = p;
    v.ulen = sizeof *p;
    v.flags = DB_DBT_USERMEM;
    const int rc = name_->pget(name_, nullptr, &k, &pk, &v, 0);
    if (rc == DB_NOTFOUND) return false;
    bdb_check(rc, "pget");
    return true;
  }
  DB_ENV* env_ = nullptr;
  DB *primary_ = nullptr, *name_ = nullptr, *group_ = nullptr;
  uint32_t next_id_ = 0;
};

std::unique_ptr<RecordStore> make_store(const std::string& engine) {
  if (engine == "tarvex") return std::make_unique<TarvexRecords>();
  if (engine == "sqlite") return std::make_unique<SqliteRecords>();
  if (engine == "bdb") return std::make_unique<BdbRecords>();
  fail("unknown engine " + engine);
}

// Times one step in its own bracket; reports µs per record.
template <class F>
void step(RecordStore& s, const char* figure, bool write, uint32_t records, F&& body) {
  const auto t0 = Clock::now();
  s.begin(write);
  body();
  s.end(write);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  report_value(figure, secs * 1e6 / records);
}

void round_of(const std::string& engine, const std::string& dir, uint32_t n, int round) {
  const uint32_t groups = n / kPerGroup > 0 ? n / kPerGroup : 1;
  auto s = make_store(engine);
  s->create(dir);
  std::vector<uint32_t> order;
  Person p, got;
  cmp::shuffle_order(order, n, 0xADD0 + round);
  step(*s, "add", true, n, [&] {
    for (uint32_t i : order) {
      make_person(i, groups, &p);
      s->add(p);
    }
  });
  // The store's size after the adds: how much of it an 8 MiB cache holds.
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) bytes += e.file_size();
  report_value("mib_after_add", static_cast<double>(bytes) / (1 << 20));
  cmp::shuffle_order(order, n, 0xF1D0 + round);
  step(*s, "find_name", false, n, [&] {
    for (uint32_t i : order) {
      make_person(i, groups, &p);
      if (!s->find_name(p.name, &got) || got.group != p.group || got.amount != p.amount ||
          std::strcmp(got.street, p.street) != 0 || got.balance != p.balance)
        fail("a record found by name does not read back as stored");
    }
  });
  std::vector<uint32_t> group_order;
  cmp::shuffle_order(group_order, groups, 0x6A0 + round);
  uint64_t sum = 0;
  step(*s, "find_group", false, n, [&] {
    uint32_t seen = 0;
    for (uint32_t g : group_order) seen += s->read_group(static_cast<int32_t>(g), &sum);
    if (seen != n) fail("the groups gave " + std::to_string(seen) + " records, not " + std::to_string(n));
  });
  cmp::shuffle_order(order, n, 0x0BD + round);
  step(*s, "update", true, n, [&] {
    for (uint32_t i : order) {
      make_person(i, groups, &p);
      if (!s->set_group(p.name, static_cast<int32_t>((i + 1) % groups))) fail("update: a record was not found");
    }
  });
  // The groups moved by one: group g now holds what g - 1 held.
  {
    uint64_t check_sum = 0;
    const uint32_t g = round % groups;
    const uint32_t moved = s->read_group(static_cast<int32_t>((g + 1) % groups), &check_sum);
    uint32_t expected = 0;
    for (uint32_t i = g; i < n; i += groups) ++expected;
    if (moved != expected) fail("after the update a group holds " + std::to_string(moved) + " records, not " + std::to_string(expected));
  }
  cmp::shuffle_order(order, n, 0xDE1 + round);
  step(*s, "delete", true, n, [&] {
    for (uint32_t i : order) {
      make_person(i, groups, &p);
      if (!s->remove(p.name)) fail("delete: a record was not found");
    }
  });
  if (s->find_name(p.name, &got)) fail("a deleted record is still found");
  s->close();
}

}  // namespace

void child_records(const std::string& engine, const Params& p) {
  const std::string dir = p.dir + "/records-" + engine;
  report_setting(make_store(engine)->settings());
  for (int round = 0; round < p.record_rounds; ++round) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    round_of(engine, dir, p.records, round);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace host
