// old_file.h - reading the file a rebuild copies from.
//
// The old file is opened raw: read-only, other openers may read but not
// write it, no opener slot, no locks, no header check.  Only its header
// bytes and nodes are read.  Its byte order is taken from the magic words
// (which say it whatever the flag byte says); a header whose magic words
// fit neither order is unreadable, and its nodes are then read in the
// order the first magic word suggests, else in host order.
#ifndef TARVEX_MAINT_OLD_FILE_H
#define TARVEX_MAINT_OLD_FILE_H

#include <cstdint>

#include "format/file_header.h"
#include "tarvex.h"

namespace tvx {

struct OldFile {
  ControlBlock* cb = nullptr;  // the source block: fhandle, byteorder, fname, stopcode
  bool header_ok = false;      // `header` holds the old header in host order
  FileHeader header{};
  uint8_t raw[kHeaderSize]{};  // the header bytes as stored (when they could be read)
};

// Opens `name` into the source block `src` (cleared first; the name is
// kept in `fname`, at most 100 bytes): 0, or -10.
int open_old_file(OldFile* f, ControlBlock* src, const char* name);
// Reads node n as stored (header in the file's order): 0, or the read's
// failure (past the end of the file: -9).
int read_old_node(const OldFile& f, uint32_t n, uint8_t* node);
// Closes the file (nothing when it is not open).
void close_old_file(OldFile* f);

}  // namespace tvx

#endif  // TARVEX_MAINT_OLD_FILE_H
