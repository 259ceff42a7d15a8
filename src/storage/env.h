// env.h - the library's only door to the operating system.
//
// Everything the engine asks of the OS goes through one Env: opening,
// reading, writing, flushing, closing and deleting files, byte-range locks,
// yielding the processor, and finding the host's utility library at run
// time.  Two implementations exist: env_win32.cc (the real Win32 calls, for
// the DLL) and env_posix.cc (Linux, written to behave like Win32).  Tests
// install their own Env (fault injection, simulated crashes) with set_env().
//
// Semantics every implementation keeps (they are those of Win32):
//  * Handles are 32-bit values; kNoHandle (0xFFFFFFFF) means none.
//  * Share modes: an open succeeds only when, for every handle already open
//    on the file, the new access is within that handle's share mode and that
//    handle's access is within the new share mode (share none = exclusive).
//    create_new never overwrites an existing file.
//  * Byte-range locks are per handle: a byte already locked through any
//    handle, the same one included, refuses a second lock; unlock succeeds
//    only for a range that was locked exactly so.  Locks go with the handle
//    when it is closed.  Locks do not keep other handles from reading or
//    writing the bytes (the engine never keeps data in locked bytes).
//  * Positions are 32-bit; a seek to 2^31 or beyond fails (Win32's
//    SetFilePointer without a high part reads the distance as signed).
//  * Read-only views (map_view) are optional: an Env that does not offer
//    them answers nullptr, and every read then goes through read().  A view
//    shows the same bytes read() would (the system's file cache, so writes
//    through any handle, another process's included, appear in it), and
//    must be unmapped before its handle is closed (on Linux a view keeps
//    the open file description, and with it the handle's locks, alive).
//  * The platform's Envs offer no views of a file on another machine (a
//    network share, a redirected drive, NFS, SMB/CIFS, FUSE, 9P, ...):
//    there a view is not kept coherent with writes made elsewhere, so
//    reads of such files always go through read().  The question is asked
//    of the system once per handle, when the first view is asked for.
#ifndef TARVEX_STORAGE_ENV_H
#define TARVEX_STORAGE_ENV_H

#include <cstdint>

namespace tvx {

using OsHandle = uint32_t;
constexpr OsHandle kNoHandle = 0xFFFFFFFFu;

enum ShareMode : unsigned {
  kShareNone = 0,
  kShareRead = 1,
  kShareWrite = 2,
};

class Env {
 public:
  virtual ~Env() = default;

  // Creates a new file for reading and writing with no sharing; fails (and
  // leaves an existing file alone) when the name exists.  On failure returns
  // kNoHandle and sets *oserr to the OS error code.
  virtual OsHandle create_new(const char* name, uint32_t* oserr) = 0;
  // Opens an existing file; `write` asks for read and write access, else
  // read only; `share` is a ShareMode mask.  kNoHandle + *oserr on failure.
  virtual OsHandle open_existing(const char* name, bool write, unsigned share, uint32_t* oserr) = 0;
  virtual bool close(OsHandle h) = 0;
  // Moves to absolute byte position `pos`.
  virtual bool seek(OsHandle h, uint32_t pos) = 0;
  // Reads/writes at the current position and advance it; *done receives the
  // byte count moved.  A read at or past the end succeeds with fewer bytes.
  virtual bool read(OsHandle h, void* buf, uint32_t len, uint32_t* done) = 0;
  virtual bool write(OsHandle h, const void* buf, uint32_t len, uint32_t* done) = 0;
  // Makes the file's written data durable.
  virtual bool flush(OsHandle h) = 0;
  // LockFile: takes [off, off+len) through `h` at once, or fails.
  virtual bool lock(OsHandle h, uint32_t off, uint32_t len) = 0;
  // Waits without limit until [off, off+len) can be locked through `h`, then
  // locks it.  Fails at once (never waits for ever) when `h` itself already
  // holds an overlapping range, since no other opener could release it.
  virtual bool lock_wait(OsHandle h, uint32_t off, uint32_t len) = 0;
  // UnlockFile: releases exactly a range locked before through `h`.
  virtual bool unlock(OsHandle h, uint32_t off, uint32_t len) = 0;
  // True when lock(h, off, len) would succeed now, without taking the range:
  // no handle holds any byte of it, `h` itself included.  A failed test
  // answers false, so a doubtful range counts as held.  (Taking and
  // releasing the range would not do on Linux: a lock the same open file
  // description already holds would be granted, merged, and then dropped.)
  virtual bool test_lock(OsHandle h, uint32_t off, uint32_t len) = 0;
  // Sleep(0): gives up the rest of the time slice.
  virtual void yield() = 0;
  // Sleeps about `microseconds` (a poll that should not burn the
  // processor others need).  Where the clock cannot sleep that briefly
  // (Win32 sleeps whole timer ticks, 15.6 ms by default) a pause below a
  // millisecond is a yield.
  virtual void pause(uint32_t microseconds) = 0;
  // The identity of the file behind `h` (Win32: volume serial and file
  // index; POSIX: st_dev and st_ino): two handles name the same file when
  // their identities are equal.  False when it cannot be had.
  virtual bool file_id(OsHandle h, uint64_t* volume, uint64_t* index) = 0;
  // DeleteFileA: true when the file was deleted.  Refused while the file is
  // open through any handle.
  virtual bool remove(const char* name) = 0;
  // The file's present length in bytes; false when it cannot be had.
  virtual bool file_size(OsHandle /*h*/, uint64_t* /*size*/) { return false; }
  // A read-only view of [off, off+len) of the file behind `h`, or nullptr
  // (not offered, or the system refused).  `off` is a multiple of 64 KiB
  // (the Win32 allocation granularity) and the range lies inside the file
  // as it is now: touching a mapped byte beyond the file's end would fault.
  virtual const void* map_view(OsHandle /*h*/, uint32_t /*off*/, uint32_t /*len*/) { return nullptr; }
  // Gives back a view map_view returned, with the same length.
  virtual void unmap_view(const void* /*view*/, uint32_t /*len*/) {}
  // Finds a shared library by name (already loaded, or on the platform's
  // search path); nullptr when there is none.  Never unloaded.
  virtual void* load_library(const char* name) = 0;
  virtual void* find_symbol(void* library, const char* symbol) = 0;
};

// Tests: a probe that answers, in place of the system, whether the file
// behind a handle lies on another machine; nullptr = ask the system.  The
// platform's Envs ask it once per handle.  Returns the probe it replaces.
using RemoteProbe = bool (*)(OsHandle h);
RemoteProbe set_remote_probe(RemoteProbe probe);
RemoteProbe remote_probe();

// The platform's own Env (a process-wide singleton).
Env* os_env();
// The Env in use; os_env() unless a test installed another.
Env* env();
// Installs `e` (nullptr = back to os_env()); returns the one it replaces.
Env* set_env(Env* e);

}  // namespace tvx

#endif  // TARVEX_STORAGE_ENV_H
