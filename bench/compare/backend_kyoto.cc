// backend_kyoto.cc - Kyoto Cabinet TreeDB (a B+ tree over its hash file).
//
// Settings: page cache 8 MiB (tune_page_cache), other tuning at its defaults
// (8192-byte pages, 64 MiB memory map of the file), no transactions (they
// add a write-ahead log that the other engines' runs do not keep), auto-sync
// off, synchronize(false) at the end of each writing workload (hands the
// data to the file system without a sync).
#include <kccommon.h>
#include <kcplantdb.h>
#include <kchashdb.h>

#include <stdexcept>
#include <string>

#include "backend.h"

namespace cmp {
namespace {

class ScanVisitor : public kyotocabinet::DB::Visitor {
 public:
  const char* visit_full(const char* kbuf, size_t, const char* vbuf, size_t, size_t*) override {
    sum += static_cast<unsigned char>(kbuf[kKeyLen - 2]) + static_cast<unsigned char>(vbuf[kValueLen - 1]);
    ++count;
    return NOP;
  }
  uint64_t sum = 0;
  uint64_t count = 0;
};

class KyotoBackend : public Backend {
 public:
  ~KyotoBackend() override { close(); }

  void create(const std::string& dir) override {
    db_ = new kyotocabinet::TreeDB;
    db_->tune_page_cache(static_cast<int64_t>(kCacheBytes));
    const std::string path = dir + "/kv.kct";
    if (!db_->open(path, kyotocabinet::TreeDB::OWRITER | kyotocabinet::TreeDB::OCREATE |
                             kyotocabinet::TreeDB::OTRUNCATE))
      fail("open");
  }

  void close() override {
    if (db_) {
      db_->close();
      delete db_;
    }
    db_ = nullptr;
  }

  void end_write() override {
    if (!db_->synchronize(false)) fail("synchronize");
  }

  void put(const char* key, const char* value) override {
    if (!db_->add(key, kKeyLen, value, kValueLen)) fail("add");
  }
  void replace(const char* key, const char* value) override {
    if (!db_->set(key, kKeyLen, value, kValueLen)) fail("set");
  }
  bool get(const char* key, char* value) override {
    if (db_->get(key, kKeyLen, value, kValueLen) >= 0) return true;
    if (db_->error().code() != kyotocabinet::BasicDB::Error::NOREC) fail("get");
    return false;
  }
  bool remove(const char* key) override {
    if (db_->remove(key, kKeyLen)) return true;
    if (db_->error().code() != kyotocabinet::BasicDB::Error::NOREC) fail("remove");
    return false;
  }

  uint64_t scan(uint64_t* sum) override {
    ScanVisitor v;
    kyotocabinet::TreeDB::Cursor* c = db_->cursor();
    if (c->jump()) {
      while (c->accept(&v, false, true)) {
      }
    }
    delete c;
    *sum += v.sum;
    return v.count;
  }

  std::string settings() const override {
    return std::string("Kyoto Cabinet ") + kyotocabinet::VERSION +
           ": TreeDB, page cache 8 MiB, pages 8192, map 64 MiB (defaults), no transactions, "
           "synchronize(false) at the end of each writing workload, fill with add()";
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("kyoto ") + what + ": " + db_->error().name() + " " +
                             db_->error().message());
  }

  kyotocabinet::TreeDB* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_kyoto_backend() { return std::make_unique<KyotoBackend>(); }

}  // namespace cmp
