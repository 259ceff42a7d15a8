// host_storage.h - the host's utility library ZVUTIL, found at run time.
//
// The library is looked up once per process, on first need, through the
// Env (load_library / find_symbol), so the engine itself never loads
// libraries and tests decide what it finds.  When it is missing, or lacks
// any of the eight calls, the host counts as answering 0 to
// "use structured storage" and every file is native; the stream wrappers
// then fail (0 handle, nonzero result) without calling anything.
#ifndef TARVEX_STORAGE_HOST_STORAGE_H
#define TARVEX_STORAGE_HOST_STORAGE_H

#include <cstdint>

namespace tvx {

// True when the library and all eight calls were found.
bool host_present();
// The host's answer; 0 when there is no host library.
int host_use_structured_storage();
// A new stream (mode 4114 replaces one of that name) or 0.
uint32_t host_stream_create(const char* name, uint32_t mode);
// An existing stream (mode 18) or 0.
uint32_t host_stream_open(const char* name, uint32_t mode);
// origin 0/1/2; the new 64-bit position is written to *newpos.
int host_stream_seek(uint32_t h, int origin, uint32_t off_lo, uint32_t off_hi, uint64_t* newpos);
// 0 = success; *done tells a short transfer.
int host_stream_read(uint32_t h, void* buf, uint32_t len, uint32_t* done);
int host_stream_write(uint32_t h, const void* buf, uint32_t len, uint32_t* done);
int host_stream_commit(uint32_t h);
int host_stream_close(uint32_t h);

// Forgets the lookup, so that the next call looks the library up again
// through the Env then in use.  For tests only.
void host_storage_reset();

}  // namespace tvx

#endif  // TARVEX_STORAGE_HOST_STORAGE_H
