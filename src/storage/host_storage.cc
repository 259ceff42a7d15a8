// host_storage.cc - lookup of ZVUTIL and thin wrappers over its calls.
//
// The lookup happens once (until host_storage_reset): either all eight
// entry points are bound, or none is and the host is absent.
#include "storage/host_storage.h"

#include "storage/env.h"
#include "zvutil.h"

namespace tvx {
namespace {

// The wrappers below test only `present`, never a single pointer, so it must be true only when all
// the pointers are set.
struct HostApi {
  ZVStorage_UseStructuredStorage_fn use = nullptr;
  ZVStorage_StreamCreate_fn create = nullptr;
  ZVStorage_StreamOpen_fn open = nullptr;
  ZVStorage_StreamSeek_fn seek = nullptr;
  ZVStorage_StreamRead_fn read = nullptr;
  ZVStorage_StreamWrite_fn write = nullptr;
  ZVStorage_StreamCommit_fn commit = nullptr;
  ZVStorage_StreamClose_fn close = nullptr;
  bool present = false;
};

HostApi g_api;
// Kept apart from `present` so that a failed lookup is remembered too: a missing library is not
// searched for again at every call.
bool g_looked_up = false;

// Non-zero failure result of a stream call when there is no host.
constexpr int kNoHost = -1;

// `Fn` comes from the field passed in and the cast is unchecked, so each symbol name must be
// paired with the field of its own type. A failed search still stores null in `*out`.
template <typename Fn>
bool bind(void* lib, const char* symbol, Fn* out) {
  *out = reinterpret_cast<Fn>(env()->find_symbol(lib, symbol));
  return *out != nullptr;
}

const HostApi& api() {
  if (g_looked_up) return g_api;
  g_looked_up = true;
  // Filled locally, so a partial set never reaches `g_api`. If StreamSeek is missing, the chain
  // stops with `use`, `create` and `open` bound, and all three are dropped with `a`.
  HostApi a;
  void* lib = env()->load_library(ZVUTIL_LIBRARY_NAME);
  if (lib != nullptr &&
      bind(lib, "ZVStorage_UseStructuredStorage", &a.use) &&
      bind(lib, "ZVStorage_StreamCreate", &a.create) &&
      bind(lib, "ZVStorage_StreamOpen", &a.open) &&
      bind(lib, "ZVStorage_StreamSeek", &a.seek) &&
      bind(lib, "ZVStorage_StreamRead", &a.read) &&
      bind(lib, "ZVStorage_StreamWrite", &a.write) &&
      bind(lib, "ZVStorage_StreamCommit", &a.commit) &&
      bind(lib, "ZVStorage_StreamClose", &a.close)) {
    a.present = true;
    g_api = a;
  } else {
    g_api = HostApi();
  }
  return g_api;
}

}  // namespace

bool host_present() { return api().present; }

// Only the lookup is cached; the host is asked again on each call.
int host_use_structured_storage() {
  const HostApi& a = api();
  return a.present ? a.use() : 0;
}

uint32_t host_stream_create(const char* name, uint32_t mode) {
  const HostApi& a = api();
  return a.present ? a.create(name, mode) : 0;
}

uint32_t host_stream_open(const char* name, uint32_t mode) {
  const HostApi& a = api();
  return a.present ? a.open(name, mode) : 0;
}

int host_stream_seek(uint32_t h, int origin, uint32_t off_lo, uint32_t off_hi, uint64_t* newpos) {
  const HostApi& a = api();
  return a.present ? a.seek(h, origin, off_lo, off_hi, newpos) : kNoHost;
}

// Without a host `*done` is left unwritten, so check the result before reading it.
int host_stream_read(uint32_t h, void* buf, uint32_t len, uint32_t* done) {
  const HostApi& a = api();
  return a.present ? a.read(h, buf, len, done) : kNoHost;
}

int host_stream_write(uint32_t h, const void* buf, uint32_t len, uint32_t* done) {
  const HostApi& a = api();
  return a.present ? a.write(h, buf, len, done) : kNoHost;
}

int host_stream_commit(uint32_t h) {
  const HostApi& a = api();
  return a.present ? a.commit(h) : kNoHost;
}

int host_stream_close(uint32_t h) {
  const HostApi& a = api();
  return a.present ? a.close(h) : kNoHost;
}

// The library handle is not kept, so nothing is unloaded here; only the pointers are forgotten.
void host_storage_reset() {
  g_looked_up = false;
  g_api = HostApi();
}

}  // namespace tvx
