/*
 * zvutil.h - the host storage calls TARVEX makes, and the stand-in library.
 *
 * A host application that keeps its files as streams inside a structured-
 * storage container ships a utility library ZVUTIL (ZVUTIL.dll on Windows,
 * libzvutil.so on Linux) exporting the ZVStorage_* functions below.  TARVEX
 * looks for it at run time; when there is none, every file is a native file.
 * All calls use the C calling convention.
 *
 * The project ships its own small stand-in of this library, for its tests
 * and for hosts that have none: it keeps each stream as one file inside a
 * container folder, and its answer to ZVStorage_UseStructuredStorage is set
 * by ZVStorage_SetUseStructuredStorage (0 at load).
 *
 * Stream modes used by TARVEX (structured-storage mode flags):
 *   18   = read-write, exclusive sharing          (ZV_MODE_OPEN)
 *   4114 = the same plus "create" (replace)        (ZV_MODE_CREATE)
 */
#ifndef ZVUTIL_H
#define ZVUTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define ZV_CALL __cdecl
#  if defined(ZVUTIL_BUILDING)
#    define ZV_API __declspec(dllexport)
#  else
#    define ZV_API __declspec(dllimport)
#  endif
#else
#  define ZV_CALL
#  define ZV_API __attribute__((visibility("default")))
#endif

#define ZV_MODE_OPEN   18
#define ZV_MODE_CREATE 4114

/* Library names TARVEX looks for. */
#if defined(_WIN32)
#  define ZVUTIL_LIBRARY_NAME "ZVUTIL.dll"
#else
#  define ZVUTIL_LIBRARY_NAME "libzvutil.so"
#endif

/* Nonzero: files with a stream extension live in host storage. */
typedef int (ZV_CALL *ZVStorage_UseStructuredStorage_fn)(void);
/* A new stream handle (replacing a stream of that name), 0 on failure. */
typedef uint32_t (ZV_CALL *ZVStorage_StreamCreate_fn)(const char *name, uint32_t mode);
/* A handle of an existing stream, 0 on failure (also while it is open). */
typedef uint32_t (ZV_CALL *ZVStorage_StreamOpen_fn)(const char *name, uint32_t mode);
/* origin 0 = from the start; the 64-bit new position is written to *newpos. */
typedef int (ZV_CALL *ZVStorage_StreamSeek_fn)(uint32_t h, int origin, uint32_t off_lo, uint32_t off_hi, uint64_t *newpos);
/* 0 = success; *done tells a short read or write. */
typedef int (ZV_CALL *ZVStorage_StreamRead_fn)(uint32_t h, void *buf, uint32_t len, uint32_t *done);
typedef int (ZV_CALL *ZVStorage_StreamWrite_fn)(uint32_t h, const void *buf, uint32_t len, uint32_t *done);
typedef int (ZV_CALL *ZVStorage_StreamCommit_fn)(uint32_t h);
typedef int (ZV_CALL *ZVStorage_StreamClose_fn)(uint32_t h);

ZV_API int ZV_CALL ZVStorage_UseStructuredStorage(void);
ZV_API uint32_t ZV_CALL ZVStorage_StreamCreate(const char *name, uint32_t mode);
ZV_API uint32_t ZV_CALL ZVStorage_StreamOpen(const char *name, uint32_t mode);
ZV_API int ZV_CALL ZVStorage_StreamSeek(uint32_t h, int origin, uint32_t off_lo, uint32_t off_hi, uint64_t *newpos);
ZV_API int ZV_CALL ZVStorage_StreamRead(uint32_t h, void *buf, uint32_t len, uint32_t *done);
ZV_API int ZV_CALL ZVStorage_StreamWrite(uint32_t h, const void *buf, uint32_t len, uint32_t *done);
ZV_API int ZV_CALL ZVStorage_StreamCommit(uint32_t h);
ZV_API int ZV_CALL ZVStorage_StreamClose(uint32_t h);

/* Stand-in only: sets the answer of ZVStorage_UseStructuredStorage. */
ZV_API void ZV_CALL ZVStorage_SetUseStructuredStorage(int answer);
/* Stand-in only: the folder that holds the streams (created if missing);
 * the current folder's "zvstorage" until set.  0 on success. */
ZV_API int ZV_CALL ZVStorage_SetContainer(const char *folder);

#ifdef __cplusplus
}
#endif

#endif /* ZVUTIL_H */
