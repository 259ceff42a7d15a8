// mapped_child.cc - second-process jobs for mapped_reads_test.cc.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "mapped_pattern.h"
#include "storage/env.h"
#include "support/child.h"

// map_write <file> <from> <to> <salt>
// Opens the file shared for writing and writes the pattern bytes
// [from, to) with `salt` (growing the file when `to` is past its end).
// 0 = written, 3 = open failed, 4 = write failed.
TVX_CHILD_JOB(map_write) {
  if (argc < 4) return 9;
  const auto from = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto to = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto salt = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 10));
  uint32_t err = 0;
  tvx::Env* e = tvx::env();
  const tvx::OsHandle h = e->open_existing(argv[0], true, tvx::kShareRead | tvx::kShareWrite, &err);
  if (h == tvx::kNoHandle) return 3;
  const std::vector<uint8_t> bytes = tvx::test::pattern_bytes(from, to - from, salt);
  uint32_t done = 0;
  const bool ok = e->seek(h, from) && e->write(h, bytes.data(), to - from, &done) && done == to - from;
  e->close(h);
  return ok ? 0 : 4;
}

#if defined(_WIN32)
namespace {

// Under Wine, the host's own truncate(1) cuts the file behind Windows'
// back, as a program on a file server would; false when not under Wine or
// the cut does not show within ten seconds.
bool cut_under_wine(const char* name, HANDLE h, uint32_t length) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return false;
  using UnixName = char*(CDECL*)(const WCHAR*);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  WCHAR wide[MAX_PATH];
  if (unix_name == nullptr || MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) == 0) return false;
  char* path = unix_name(wide);
  if (path == nullptr) return false;
  std::string cmd = "/usr/bin/truncate -s " + std::to_string(length) + " \"" + path + "\"";
  HeapFree(GetProcessHeap(), 0, path);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA("Z:\\usr\\bin\\truncate", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 500; ++i) {  // a Unix process gives Wine no exit to wait for
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size) && size.QuadPart == length) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace
#endif

// map_truncate <file> <length>
// Cuts the file to `length` bytes through a handle of its own.
// 0 = done, 3 = open failed, 5 = the system refused (Windows refuses to
// cut a file another process has mapped; under Wine the host's truncate
// does it instead).
TVX_CHILD_JOB(map_truncate) {
  if (argc < 2) return 9;
  const auto length = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
#if defined(_WIN32)
  HANDLE h = CreateFileA(argv[0], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  LARGE_INTEGER at;
  at.QuadPart = length;
  const bool ok = (SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h)) || cut_under_wine(argv[0], h, length);
  CloseHandle(h);
  return ok ? 0 : 5;
#else
  return ::truncate(argv[0], static_cast<off_t>(length)) == 0 ? 0 : 5;
#endif
}

#if !defined(_WIN32)
// bus_foreign <file> <how>
// A SIGBUS that is none of the library's copies: "raise" sends one,
// "touch" maps the file through the Env, cuts it to nothing and reads the
// lost page.  The process must end by the signal as it would without the
// library; 0 = it did not.
TVX_CHILD_JOB(bus_foreign) {
  if (argc < 2) return 9;
  if (std::string_view(argv[1]) == "raise") {
    raise(SIGBUS);
    return 0;
  }
  tvx::Env* e = tvx::os_env();
  uint32_t err = 0;
  const tvx::OsHandle h = e->open_existing(argv[0], false, tvx::kShareRead | tvx::kShareWrite, &err);
  if (h == tvx::kNoHandle) return 3;
  const auto* view = static_cast<const volatile uint8_t*>(e->map_view(h, 0, 4096));
  if (view == nullptr) return 4;
  if (::truncate(argv[0], 0) != 0) return 5;
  const uint8_t lost = view[100];  // SIGBUS here
  return lost == 0xFF ? 0 : 0;
}
#endif
