// rejects.h - the file that receives the entries a repair takes out.
//
// A new index file in the byte order of the repaired file, with its key
// types (the caller's definition list, or one derived from the repaired
// file's header).  Entries are stored as they stood in their leaves (index,
// key, record value, fragment byte and fragment), and every batch is
// written through to the disk before the repair changes a leaf, so a crash
// at any point leaves each entry in one file or the other.
#ifndef TARVEX_MAINT_REJECTS_H
#define TARVEX_MAINT_REJECTS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "tarvex.h"

namespace tvx {

using EntryBytes = std::vector<uint8_t>;

// Closes a block of the maintenance's own: writes it back as mclose does,
// and when that fails still gives the file and its cached nodes up (the
// block is freed afterwards, and no cache slot may name it then).  The
// close's result.
int close_own_block(ControlBlock* cb);

class RejectsFile {
 public:
  RejectsFile();
  ~RejectsFile();
  // Creates `name` for the entries of `from`'s file: 0, -37 a compound
  // index and no definition list, or the create's failure.
  int create(const ControlBlock* from, const char* name, const void* defs);
  bool is_open() const { return open_; }
  // Stores the entries and writes them through: 0 or the failure.
  int store(const std::vector<EntryBytes>& entries);
  int close();

 private:
  std::unique_ptr<ControlBlock> cb_;
  bool open_ = false;
};

}  // namespace tvx

#endif  // TARVEX_MAINT_REJECTS_H
