// engines.cc - the engines of the comparative benchmark and their factory.
#include <stdexcept>

#include "backend.h"

namespace cmp {

// Lists the engines by id and title, and turns an id into a new backend that the caller owns; the
// ids here must match those make_backend() compares.
const std::vector<EngineInfo>& engines() {
  static const std::vector<EngineInfo> e = {
      {"tarvex", "TARVEX 8 MiB"}, {"tarvex-all", "TARVEX whole file"}, {"sqlite", "SQLite"},
      {"bdb", "Berkeley DB"},     {"lmdb", "LMDB"},                    {"kyoto", "Kyoto TreeDB"},
  };
  return e;
}

// Only the TARVEX configurations receive entries. An id that matches none throws instead of
// returning null.
std::unique_ptr<Backend> make_backend(const std::string& id, uint32_t entries) {
  if (id == "tarvex") return make_tarvex_backend(false, entries);
  if (id == "tarvex-all") return make_tarvex_backend(true, entries);
  if (id == "sqlite") return make_sqlite_backend();
  if (id == "bdb") return make_bdb_backend();
  if (id == "lmdb") return make_lmdb_backend();
  if (id == "kyoto") return make_kyoto_backend();
  throw std::runtime_error("unknown engine " + id);
}

}  // namespace cmp
