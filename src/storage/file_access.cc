// file_access.cc - native files through the Env, streams through ZVUTIL.
//
// Invariants:
//  * The handle registry holds exactly the stream handles between their
//    successful create/open and their close; native handles never enter it.
//    A handle is served as a stream only while the host answers nonzero and
//    the handle is registered; handle 0 and an empty registry mean native
//    without asking the host, which keeps the common native path to one
//    emptiness test.
//  * Stream byte-range locks are kept here per handle (streams are opened
//    with exclusive sharing, so only the handle's own ranges can conflict)
//    and go with the handle at close.
//  * `fhandle` is kNoHandle after a failed create or open, and after close.
#include "storage/file_access.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storage/env.h"
#include "storage/host_storage.h"
#include "storage/mapped_reads.h"
#include "zvutil.h"

namespace tvx {

int g_last_io = 0;

namespace {

// Built at library load, destroyed at unload.
std::map<uint32_t, std::string> g_streams;

struct Range {
  uint32_t off;
  uint32_t len;
};
std::map<uint32_t, std::vector<Range>> g_stream_locks;

constexpr size_t kMaxExtension = 255;
const char* const kStreamExtensions[] = {".WDT", ".WIX", ".VALWIX", ".VALWDT", ".TMPWDT", ".HCX"};

bool same_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return *a == *b;
}

// The extension of the file-name component, dot included; nullptr for none
// (no dot, or longer than a path splitter keeps).
const char* extension_of(const char* name) {
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  if (dot == nullptr || std::strlen(dot) > kMaxExtension) return nullptr;
  return dot;
}

bool stream_extension(const char* name) {
  const char* ext = extension_of(name);
  if (ext == nullptr) return false;
  for (const char* s : kStreamExtensions)
    if (same_ignoring_case(ext, s)) return true;
  return false;
}

bool is_stream_handle(uint32_t h) {
  if (h == 0 || g_streams.empty()) return false;
  if (host_use_structured_storage() == 0) return false;
  return g_streams.find(h) != g_streams.end();
}

// Takes a handle the host gave, or refuses it (0, and -1 which would read
// as "no file" to every caller, so it could never be closed).
uint32_t adopt_stream(ControlBlock* cb, const char* name, uint32_t h) {
  if (h == 0) {
    cb->fhandle = kNoHandle;
    return kNoHandle;
  }
  if (h == kNoHandle) {
    host_stream_close(h);
    cb->fhandle = kNoHandle;
    return kNoHandle;
  }
  g_streams[h] = name;
  cb->fhandle = h;
  return h;
}

uint32_t open_stream(ControlBlock* cb, const char* name) {
  uint32_t h = adopt_stream(cb, name, host_stream_open(name, ZV_MODE_OPEN));
  if (h == kNoHandle) cb->oserr = 2;
  return h;
}

uint32_t open_native(ControlBlock* cb, const char* name, int access, unsigned share, bool keep_oserr) {
  uint32_t err = 0;
  OsHandle h = env()->open_existing(name, access == 2, share, &err);
  if (h != kNoHandle) mapped_release(h);  // views left under a reused handle value
  cb->fhandle = h;
  if (h == kNoHandle && keep_oserr) cb->oserr = err;
  return h;
}

// The byte position of fa_seek's (n, size, base).
uint32_t position_of(uint32_t n, uint32_t size, uint32_t base) { return size != 0 ? n * size + base : n + base; }

bool overlaps(const Range& r, uint32_t off, uint32_t len) {
  uint64_t a0 = r.off, a1 = a0 + r.len, b0 = off, b1 = b0 + len;
  return a0 < b1 && b0 < a1;
}

bool stream_lock(uint32_t h, uint32_t off, uint32_t len) {
  std::vector<Range>& held = g_stream_locks[h];
  for (const Range& r : held)
    if (overlaps(r, off, len) || (r.off == off && r.len == len)) return false;
  held.push_back(Range{off, len});
  return true;
}

bool stream_unlock(uint32_t h, uint32_t off, uint32_t len) {
  auto it = g_stream_locks.find(h);
  if (it == g_stream_locks.end()) return false;
  std::vector<Range>& held = it->second;
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].off == off && held[i].len == len) {
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      if (held.empty()) g_stream_locks.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_stream_name(const char* name) {
  if (name == nullptr) return false;
  return host_use_structured_storage() != 0 && stream_extension(name);
}

uint32_t fa_create_new(ControlBlock* cb, const char* name) {
  if (is_stream_name(name)) return adopt_stream(cb, name, host_stream_create(name, ZV_MODE_CREATE));
  uint32_t err = 0;
  OsHandle h = env()->create_new(name, &err);
  if (h != kNoHandle) mapped_release(h);
  cb->fhandle = h;
  return h;
}

uint32_t fa_open_exclusive(ControlBlock* cb, const char* name, int access) {
  if (is_stream_name(name)) return open_stream(cb, name);
  return open_native(cb, name, access, kShareNone, true);
}

uint32_t fa_open_shared(ControlBlock* cb, const char* name, int access) {
  if (is_stream_name(name)) return open_stream(cb, name);
  unsigned share = (access == 2 && cb->openmode == TVX_MODE_DENYWRITE) ? unsigned{kShareRead} : unsigned{kShareRead | kShareWrite};
  return open_native(cb, name, access, share, false);
}

uint32_t fa_open_read_shared(ControlBlock* cb, const char* name) {
  if (is_stream_name(name)) return open_stream(cb, name);
  return open_native(cb, name, 1, kShareRead, true);
}

int fa_close(ControlBlock* cb) {
  uint32_t h = cb->fhandle;
  if (is_stream_handle(h)) {
    g_streams.erase(h);
    g_stream_locks.erase(h);
    host_stream_close(h);
    cb->fhandle = kNoHandle;
    return 0;
  }
  mapped_release(h);  // a view would keep the file (and its locks) open
  if (!env()->close(h)) return -1;
  cb->fhandle = kNoHandle;
  return 0;
}

int fa_seek(ControlBlock* cb, uint32_t n, uint32_t size, uint32_t base) {
  const uint32_t pos = position_of(n, size, base);
  uint32_t h = cb->fhandle;
  if (is_stream_handle(h)) {
    uint64_t got = static_cast<uint64_t>(~pos);  // differs from pos unless the host writes it
    host_stream_seek(h, 0, pos, 0, &got);
    return static_cast<uint32_t>(got) == pos ? 0 : -1;
  }
  return env()->seek(h, pos) ? 0 : -1;
}

int fa_read(ControlBlock* cb, void* buf, uint32_t len) {
  uint32_t h = cb->fhandle;
  uint32_t got = 0;
  bool ok = is_stream_handle(h) ? host_stream_read(h, buf, len, &got) == 0 : env()->read(h, buf, len, &got);
  if (!ok) return -1;
  return got < len ? -9 : 0;
}

int fa_write(ControlBlock* cb, const void* buf, uint32_t len) {
  uint32_t h = cb->fhandle;
  const uint8_t* from = static_cast<const uint8_t*>(buf);
  // A short count is not a failure: the rest is written from where the
  // write stopped (the file position follows the bytes written).  Left
  // there, the node would stay in the file half new, half old, and such a
  // node can read as whole entries.  A write that moves nothing ends it.
  uint32_t done = 0;
  while (done < len) {
    uint32_t put = 0;
    const bool ok = is_stream_handle(h) ? host_stream_write(h, from + done, len - done, &put) == 0
                                        : env()->write(h, from + done, len - done, &put);
    if (!ok || put == 0 || put > len - done) return -8;
    done += put;
  }
  return 0;
}

int fa_flush_quiet(ControlBlock* cb) {
  uint32_t h = cb->fhandle;
  if (is_stream_handle(h))
    host_stream_commit(h);
  else
    env()->flush(h);
  return 0;
}

int fa_flush_checked(ControlBlock* cb) {
  uint32_t h = cb->fhandle;
  if (is_stream_handle(h)) {
    host_stream_commit(h);
    return 0;
  }
  return env()->flush(h) ? 0 : -1;
}

int fa_read_at(ControlBlock* cb, uint32_t n, uint32_t size, uint32_t base, void* buf, uint32_t len) {
  // Most reads of a native file are copied out of a view of it (see
  // mapped_reads.h).  Such a read leaves the handle's position alone:
  // every caller positions before it reads.
  if (!is_stream_handle(cb->fhandle) && mapped_read(cb->fhandle, position_of(n, size, base), buf, len)) return 0;
  if (fa_seek(cb, n, size, base) != 0) return TVX_E_HEADER;
  const int rc = fa_read(cb, buf, len);
  return rc == 0 || rc == TVX_E_SHORTREAD ? rc : TVX_E_HEADER;
}

int fa_write_at(ControlBlock* cb, uint32_t n, uint32_t size, uint32_t base, const void* buf, uint32_t len) {
  if (fa_seek(cb, n, size, base) != 0) return TVX_E_WRITE;
  return fa_write(cb, buf, len);
}

int fa_flush(ControlBlock* cb) {
  if (cb->readonly == TVX_ACCESS_READ) return fa_flush_quiet(cb);
  if (fa_flush_checked(cb) != 0) return TVX_E_WRITE;
  cb->extended = 0;  // the flush carried the file's new size too
  return 0;
}

bool fa_lock(ControlBlock* cb, uint32_t off, uint32_t len) {
  uint32_t h = cb->fhandle;
  return is_stream_handle(h) ? stream_lock(h, off, len) : env()->lock(h, off, len);
}

bool fa_lock_wait(ControlBlock* cb, uint32_t off, uint32_t len) {
  uint32_t h = cb->fhandle;
  // Nobody else can hold a range of an exclusive stream: only the handle's
  // own ranges conflict, and waiting for those would never end.
  return is_stream_handle(h) ? stream_lock(h, off, len) : env()->lock_wait(h, off, len);
}

bool fa_unlock(ControlBlock* cb, uint32_t off, uint32_t len) {
  uint32_t h = cb->fhandle;
  return is_stream_handle(h) ? stream_unlock(h, off, len) : env()->unlock(h, off, len);
}

bool fa_test_lock(ControlBlock* cb, uint32_t off, uint32_t len) {
  uint32_t h = cb->fhandle;
  if (!is_stream_handle(h)) return env()->test_lock(h, off, len);
  auto it = g_stream_locks.find(h);
  if (it == g_stream_locks.end()) return true;
  for (const Range& r : it->second)
    if (overlaps(r, off, len) || (r.off == off && r.len == len)) return false;
  return true;
}

bool fa_is_stream(const ControlBlock* cb) { return is_stream_handle(cb->fhandle); }

void fa_yield() { env()->yield(); }

void fa_pause(uint32_t microseconds) { env()->pause(microseconds); }

bool fa_same_file(const ControlBlock* a, const ControlBlock* b) {
  if (a->fhandle == b->fhandle) return true;
  const bool sa = is_stream_handle(a->fhandle), sb = is_stream_handle(b->fhandle);
  if (sa || sb) return sa && sb && g_streams[a->fhandle] == g_streams[b->fhandle];
  uint64_t va = 0, ia = 0, vb = 0, ib = 0;
  if (env()->file_id(a->fhandle, &va, &ia) && env()->file_id(b->fhandle, &vb, &ib)) return va == vb && ia == ib;
  return strncmp(a->fname, b->fname, sizeof a->fname) == 0;
}

bool remove_native_file(const char* name) { return name != nullptr && env()->remove(name); }

}  // namespace tvx
