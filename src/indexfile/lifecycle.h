// lifecycle.h - binding a ControlBlock to an index file and releasing it:
// create, open, close, flush and the write policy.
//
// These sit above the node cache, the access brackets, the B-tree's
// position records and the record locks they set up and release, so the
// layers above (data files, maintenance) can create, open and close the
// files they work on; the exported calls are thin wrappers over them.
// Create always runs exclusively: it builds the header and an empty root
// leaf, closes the file and opens it again in the mode the caller asked
// for.  A failed create leaves no file behind; a failed open leaves the
// block closed.  Shared opens hold an opener slot from open to close.
#ifndef TARVEX_INDEXFILE_LIFECYCLE_H
#define TARVEX_INDEXFILE_LIFECYCLE_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

constexpr uint32_t kNoFile = 0xFFFFFFFFu;

// _bopen: opens `name` in `mode` with `access`; -3 without a block, -1
// without a name.
int open_plain(ControlBlock* cb, const char* name, int mode, int access);
// The same without the argument checks.
int open_file(ControlBlock* cb, const char* name, int mode, int access);
// imgopen: open_plain, the block then marked as a backup image (`isimage`;
// see close_file).
int open_image(ControlBlock* cb, const char* name, int mode, int access);
// bopen: open_plain, then the marker check and the caller's key
// descriptors (null: the file must define no key types).
int open_with_keys(ControlBlock* cb, const char* name, int mode, int access, const void* keydesc);
// bcreate: a new file in `byteorder` (1, 2 or 3) with the descriptors'
// key types, opened again in `mode` for reading and writing.
int create_file(ControlBlock* cb, const char* name, int mode, int byteorder, const void* keydesc);
// mclose / imgclose / cflush / csetfile on a block known to be open.
// mclose of a backup image (`isimage`) with nothing of its own to write
// only flushes and closes it: the closing write access would raise its
// update counter and write its header, so that its records would no
// longer belong to it and imagerest would put back the header alone.
int close_file(ControlBlock* cb);
int close_image(ControlBlock* cb);
int flush_file(ControlBlock* cb);
int set_write_policy(ControlBlock* cb, int policy);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_LIFECYCLE_H
