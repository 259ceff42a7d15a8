// env.cc - the process-wide choice of Env.
//
// The platform's own Env lives for the whole process and is never
// destroyed, so files closed from static destructors (library unload)
// still find it.  Tests swap in a wrapper with set_env(); the library is
// single-threaded per process, so the pointer needs no guard.
#include "storage/env.h"

namespace tvx {

// Made by the platform's file (env_posix.cc or env_win32.cc).
Env* make_platform_env();

Env* os_env() {
  static Env* const platform = make_platform_env();
  return platform;
}

namespace {
Env* g_current = nullptr;  // nullptr = os_env()
RemoteProbe g_remote_probe = nullptr;
}  // namespace

Env* env() { return g_current != nullptr ? g_current : os_env(); }

Env* set_env(Env* e) {
  Env* previous = env();
  g_current = (e == os_env()) ? nullptr : e;
  return previous;
}

RemoteProbe set_remote_probe(RemoteProbe probe) {
  const RemoteProbe previous = g_remote_probe;
  g_remote_probe = probe;
  return previous;
}

RemoteProbe remote_probe() { return g_remote_probe; }

}  // namespace tvx
