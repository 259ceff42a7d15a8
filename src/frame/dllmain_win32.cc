// dllmain_win32.cc - the DLL entry point.  The library does no work at load
// or unload: the handle registry is a static object and the node cache
// starts on first use.  Declared by hand so the core needs no <windows.h>.
extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return 1;  // TRUE for every reason
}
