// view_cap_preload.cc - a preload that caps the read-only shared mappings
// a process may make (TVX_VIEW_CAP_MIB, default no cap), to measure what a
// smaller cap on the library's views of the file would cost: a refused
// view makes the library read that window through the file API, as a
// window over its own cap is read.  At exit it prints the views it let
// through and refused to standard error.
//
//   LD_PRELOAD=build/prof/bin/libtvx_view_cap_preload.so TVX_VIEW_CAP_MIB=16
//     build/prof/bin/tvx_view_cap_bench find FILE N   (one command line)
#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

uint64_t g_cap = UINT64_MAX, g_mapped = 0;
unsigned g_let = 0, g_refused = 0;

struct Setup {
  Setup() {
    if (const char* v = std::getenv("TVX_VIEW_CAP_MIB")) g_cap = std::strtoull(v, nullptr, 10) << 20;
  }
  ~Setup() {
    std::fprintf(stderr, "view_cap_preload: %u views let through (%llu MiB), %u refused\n", g_let,
                 static_cast<unsigned long long>(g_mapped >> 20), g_refused);
  }
} g_setup;

// Read-only shared mappings of a file: the library's views.
bool capped(size_t len, int prot, int flags, int fd) {
  if (fd < 0 || prot != PROT_READ || !(flags & MAP_SHARED)) return false;
  if (g_mapped + len > g_cap) {
    ++g_refused;
    return true;
  }
  g_mapped += len;
  ++g_let;
  return false;
}

}  // namespace

// Both entry points, whichever the caller's file offset size binds to.
extern "C" void* capped_mmap(void* addr, size_t len, int prot, int flags, int fd, long off) asm("mmap");
extern "C" void* capped_mmap64(void* addr, size_t len, int prot, int flags, int fd, long long off) asm("mmap64");

void* capped_mmap(void* addr, size_t len, int prot, int flags, int fd, long off) {
  static const auto real = reinterpret_cast<void* (*)(void*, size_t, int, int, int, long)>(dlsym(RTLD_NEXT, "mmap"));
  if (capped(len, prot, flags, fd)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real(addr, len, prot, flags, fd, off);
}

void* capped_mmap64(void* addr, size_t len, int prot, int flags, int fd, long long off) {
  static const auto real =
      reinterpret_cast<void* (*)(void*, size_t, int, int, int, long long)>(dlsym(RTLD_NEXT, "mmap64"));
  if (capped(len, prot, flags, fd)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real(addr, len, prot, flags, fd, off);
}
