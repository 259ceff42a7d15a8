// header.h - the index file header: read, check, load, build, write
// (layout in format/file_header.h).
//
// While a file is open its ControlBlock holds the header fields in host
// byte order (the "header copy"), plus `hdrdirty` when a copied field has
// changed and the header must be written back.
#ifndef TARVEX_INDEXFILE_HEADER_H
#define TARVEX_INDEXFILE_HEADER_H

#include <cstdint>

#include "format/control_block.h"
#include "format/file_header.h"
#include "tarvex.h"

namespace tvx {

// Reads and checks the header into *h (host order): -5 for wrong magic
// words, -30 for counts no index file can have, or the read's failure.
// The result is also left in g_last_io.
int read_header(ControlBlock* cb, FileHeader* h);
// Header copy <- *h (clears hdrdirty); custlen outside 1..100 loads as 0.
void load_header(ControlBlock* cb, const FileHeader& h);
// *h <- header copy (host order), magic words filled in, reserved zero.
void build_header(const ControlBlock* cb, FileHeader* h);
// The header of a new file in byte order `byteorder` (a byte-order word):
// one empty tree, no free nodes, no log, key types 0 but those of the
// library's own indexes.
void initial_header(FileHeader* h, const uint8_t byteorder[4]);
// Marker step, then writes the header copy with `updcount` (0 becomes 1).
int write_header(ControlBlock* cb);
// The update counter on disk, or 0 when it cannot be read.
uint32_t read_update_counter(ControlBlock* cb);

// A header field changed: written at once by write policies 1..3 (the
// write's result is given), marked for writing back by 0 and 4.
int header_changed(ControlBlock* cb);
// The same for a per-file value a call sets (next record number, counter,
// reusable ids, custom area): a header that could not be written at once
// stays marked for writing back.  The value is a whole change: its failed
// write leaves the block usable.
inline int header_value_changed(ControlBlock* cb) {
  const WritingWhole whole(cb);
  const int rc = header_changed(cb);
  if (rc) cb->hdrdirty = 1;
  return rc;
}

// Height of the current tree (`curtree`).
uint32_t current_height(const ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_HEADER_H
