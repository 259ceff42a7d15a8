// alloc_failure.cc - the malloc and calloc wrappers (see alloc_failure.h).
#include "reliability/alloc_failure.h"

#include <cstddef>

namespace tvx::test::rel {
namespace {

bool g_armed = false;
int g_nth = 0;
bool g_persistent = false;
int g_counted = 0;
int g_failed = 0;

// Counts an allocation; true when it is to fail.  (Only the wrappers call
// it, and they exist where the link wraps the allocator.)
[[maybe_unused]] bool fail_this() {
  if (!g_armed) return false;
  const int n = ++g_counted;
  if (g_nth == 0 || n < g_nth || (n > g_nth && !g_persistent)) return false;
  ++g_failed;
  return true;
}

}  // namespace

AllocFaults::AllocFaults(int nth, bool persistent) {
  g_nth = nth;
  g_persistent = persistent;
  g_counted = 0;
  g_failed = 0;
  g_armed = true;
}

AllocFaults::~AllocFaults() { g_armed = false; }

int AllocFaults::counted() { return g_counted; }
int AllocFaults::failed() { return g_failed; }

}  // namespace tvx::test::rel

#if defined(TVX_ALLOC_WRAP)
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);

void* __wrap_malloc(size_t size) { return tvx::test::rel::fail_this() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(size_t count, size_t size) {
  return tvx::test::rel::fail_this() ? nullptr : __real_calloc(count, size);
}
}
#endif
