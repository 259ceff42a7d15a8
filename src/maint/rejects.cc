/*
 * Puts batches of raw entries into a new index file on a block of its own. Until create succeeds,
 * store and close do nothing and return 0. Each non-empty batch goes in under one write access and
 * is then flushed.
 */
#include "maint/rejects.h"

#include <cstring>

#include "btree/btree.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/file_header.h"
#include "indexfile/lifecycle.h"
#include "maint/definition_list.h"
#include "multiuser/access.h"

namespace tvx {

int close_own_block(ControlBlock* cb) {
  while (cb->writedepth > 0) end_write_access(cb);  // each call ends one, failed or not
  const int rc = close_file(cb);
  if (block_open(cb)) close_image(cb);
  return rc;
}

RejectsFile::RejectsFile() : cb_(new ControlBlock) { std::memset(cb_.get(), 0, sizeof(ControlBlock)); }

RejectsFile::~RejectsFile() { close(); }

int RejectsFile::create(const ControlBlock* from, const char* name, const void* defs) {
  uint8_t derived[kDefinitionListSize];
  if (!defs) {
    // Only the key types are filled in; the other header bytes stay zero.
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header + offsetof(FileHeader, keytypes), from->keytypes, sizeof from->keytypes);
    const int rc = derive_definitions(header, derived);
    if (rc) return rc;
    defs = derived;
  }
  const int order = is_reversed(file_order(from)) ? 2 : 1;
  const int rc = create_file(cb_.get(), name, TVX_MODE_EXCLUSIVE, order, defs);
  open_ = rc == 0;
  return rc;
}

int RejectsFile::store(const std::vector<EntryBytes>& entries) {
  if (!open_ || entries.empty()) return 0;
  int rc = begin_write_access(cb_.get());
  if (rc) return rc;
  for (const EntryBytes& e : entries)
    if ((rc = tree_put_back(cb_.get(), e.data())) != 0) break;
  // Runs after a failed insertion too, to end the access begun above; the insertion's error then
  // outranks this result.
  const int end = end_write_access(cb_.get());
  if (rc == 0) rc = end;
  if (rc == 0) rc = flush_file(cb_.get());
  return rc;
}

int RejectsFile::close() {
  if (!open_) return 0;
  // Cleared first, so the destructor's call after an explicit close does nothing, even if that
  // close failed.
  open_ = false;
  return close_own_block(cb_.get());
}

}  // namespace tvx
