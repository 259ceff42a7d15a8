// file_access.h - every byte the library moves to or from an index file.
//
// Each operation works on the handle in the block's `fhandle` and is served
// by one of two back ends: a native file (through the Env), or a stream in
// the host's structured-storage container (through the host's ZVUTIL
// library, found at run time; see host_storage.h).  Which one serves a file
// is decided at create and open from the host's answer and the name's
// extension (".WDT", ".WIX", ".VALWIX", ".VALWDT", ".TMPWDT", ".HCX",
// case-insensitive).  Afterwards a process-wide registry of stream handles
// tells the two apart: a handle is a stream while the host answers nonzero
// and the handle is registered.  Nothing above this layer knows which back
// end is in use.
#ifndef TARVEX_STORAGE_FILE_ACCESS_H
#define TARVEX_STORAGE_FILE_ACCESS_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

// Process-wide result of the last header or node read/write (0 or a negative
// code); open copies it into `oserr` when reading the header fails.
extern int g_last_io;

// True when the host keeps files with this name's extension as streams.
bool is_stream_name(const char* name);

// Create new (bcreate): returns the new `fhandle`, or kNoHandle (also stored).
uint32_t fa_create_new(ControlBlock* cb, const char* name);
// Open exclusive: access 2 = read and write, else read only.  On a native
// refusal `oserr` = the OS code; on a host refusal `oserr` = 2.
uint32_t fa_open_exclusive(ControlBlock* cb, const char* name, int access);
// Open shared: share read+write, or read only when access is 2 and the open
// mode is 'D'.  `oserr` is set only for a host refusal.
uint32_t fa_open_shared(ControlBlock* cb, const char* name, int access);
// Open for reading only, letting other openers read but not write (a copy
// taken from a file that must not change meanwhile).
uint32_t fa_open_read_shared(ControlBlock* cb, const char* name);
// 0, or -1 when the native close fails (stream closes always give 0).
int fa_close(ControlBlock* cb);
// Positions at n * size + base (n + base when size is 0).  0 or -1.
int fa_seek(ControlBlock* cb, uint32_t n, uint32_t size, uint32_t base);
// 0, -1 when the call fails, -9 when fewer than `len` bytes arrived.
int fa_read(ControlBlock* cb, void* buf, uint32_t len);
// 0, or -8 when the call fails or wrote fewer than `len` bytes.
int fa_write(ControlBlock* cb, const void* buf, uint32_t len);
// Flush, ignoring a native failure: always 0.
int fa_flush_quiet(ControlBlock* cb);
// Flush: -1 when the native flush fails, else 0.
int fa_flush_checked(ControlBlock* cb);

// The forms the file's own reads, writes and flushes use.  A plain -1
// would read as "no such entry" to the callers, so a storage failure comes
// back as the code of what could not be done.
// Seek and read: 0, -9 when fewer than `len` bytes arrived, -4 when the
// seek or the read failed.  A native file's bytes may come from a view of
// it (mapped_reads.h): same bytes, same codes, the position left alone.
int fa_read_at(ControlBlock* cb, uint32_t n, uint32_t size, uint32_t base, void* buf, uint32_t len);
// Seek and write: 0, or -8 when the seek or the write failed.
int fa_write_at(ControlBlock* cb, uint32_t n, uint32_t size, uint32_t base, const void* buf, uint32_t len);
// The flush behind every write of the file: -8 when it fails, so that no
// call reports written what may not be; a read-only handle cannot be
// flushed and gets the quiet flush (0).  A flush that succeeds clears
// `extended`: the file's growth is on the disk with it.
int fa_flush(ControlBlock* cb);

// Byte-range locks on the block's file (LockFile semantics, see env.h).
// Stream handles are opened with exclusive sharing, so no other opener can
// contend: their locks only keep the per-handle bookkeeping.
bool fa_lock(ControlBlock* cb, uint32_t off, uint32_t len);
bool fa_lock_wait(ControlBlock* cb, uint32_t off, uint32_t len);
bool fa_unlock(ControlBlock* cb, uint32_t off, uint32_t len);
// True when fa_lock(cb, off, len) would succeed now; takes nothing.
bool fa_test_lock(ControlBlock* cb, uint32_t off, uint32_t len);
// True when the block's file is a host storage stream: opened with
// exclusive sharing whatever the open mode, so no other opener exists.
bool fa_is_stream(const ControlBlock* cb);
void fa_yield();
// Sleeps about that long (Env::pause).
void fa_pause(uint32_t microseconds);
// The two blocks' files are one file (same identity, or the same host
// stream).  A file whose identity cannot be had counts as the same when
// the names agree.
bool fa_same_file(const ControlBlock* a, const ControlBlock* b);

// Deletes a native file (never a host stream); false for a null name or
// when the file is not deleted (open, missing, refused).
bool remove_native_file(const char* name);

}  // namespace tvx

#endif  // TARVEX_STORAGE_FILE_ACCESS_H
