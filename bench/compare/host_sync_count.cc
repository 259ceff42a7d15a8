// host_sync_count.cc - see host_sync_count.h.
#include "host_sync_count.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace host {
namespace {

// Stands in for the C library's sync and write calls: each wrapper forwards to the next definition
// of its name, returns that result unchanged and counts only calls that succeeded. A pwrite64
// raises its descriptor's entry in g_unsynced and a later fsync or fdatasync clears it, so
// unsynced_files just counts the entries that are not zero.
constexpr int kMaxFd = 4096;
std::atomic<uint64_t> g_syncs{0};
uint32_t g_unsynced[kMaxFd];  // writes since the last sync, per descriptor

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void synced(int fd, int rc) {
  if (rc != 0) return;
  ++g_syncs;
  if (fd >= 0 && fd < kMaxFd) g_unsynced[fd] = 0;
}

}  // namespace

uint64_t sync_count() { return g_syncs.load(); }

int unsynced_files() {
  int n = 0;
  for (uint32_t w : g_unsynced) n += w != 0;
  return n;
}

}  // namespace host

extern "C" {

int fdatasync(int fd) {
  static const auto real = host::next<int (*)(int)>("fdatasync");
  const int rc = real(fd);
  host::synced(fd, rc);
  return rc;
}

int fsync(int fd) {
  static const auto real = host::next<int (*)(int)>("fsync");
  const int rc = real(fd);
  host::synced(fd, rc);
  return rc;
}

int msync(void* addr, size_t len, int flags) {
  static const auto real = host::next<int (*)(void*, size_t, int)>("msync");
  const int rc = real(addr, len, flags);
  // msync receives an address and no descriptor, so it adds to the sync count but leaves
  // g_unsynced alone.
  if (rc == 0 && (flags & MS_SYNC)) ++host::g_syncs;
  return rc;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  static const auto real = host::next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  const ssize_t rc = real(fd, buf, n, off);
  if (rc > 0 && fd >= 0 && fd < host::kMaxFd) ++host::g_unsynced[fd];
  return rc;
}

}  // extern "C"
