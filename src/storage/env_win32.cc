// env_win32.cc - the Win32 Env: the product's real file services.
//
// Handles are the HANDLE values themselves (a 32-bit build, so they fit in
// OsHandle; INVALID_HANDLE_VALUE is kNoHandle).  Share modes, LockFile's
// per-handle locks and DeleteFileA's refusal of open files are the
// system's own.  State kept here: the list of ranges each handle has
// locked, so that lock_wait can refuse at once a range that the same handle
// already holds (LockFile would refuse it for ever and the wait would never
// end); and the position of each handle this Env opened, so that a seek
// costs no system call and a read or write is one ReadFile/WriteFile at
// that offset (an OVERLAPPED offset on a synchronous handle, which also
// moves the system's own file pointer).  Views (map_view) are refused for
// files on another machine, and a vectored exception handler lets
// view_copy survive a page that cannot be read (at the end of the file).
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storage/env.h"
#include "storage/view_copy.h"

static_assert(sizeof(HANDLE) == sizeof(tvx::OsHandle), "the product is a 32-bit build");

namespace tvx {

Env* make_platform_env();

namespace {

struct Range {
  uint32_t off;
  uint32_t len;
  bool overlaps(uint32_t o, uint32_t l) const {
    return uint64_t{off} < uint64_t{o} + l && uint64_t{o} < uint64_t{off} + len;
  }
};

// Tries of a busy range, with Sleep(0) between them, before lock_wait
// blocks in the system.
constexpr int kWaitYields = 64;

HANDLE to_handle(OsHandle h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
OsHandle from_handle(HANDLE h) { return static_cast<OsHandle>(reinterpret_cast<uintptr_t>(h)); }

DWORD share_flags(unsigned share) {
  DWORD flags = 0;
  if (share & kShareRead) flags |= FILE_SHARE_READ;
  if (share & kShareWrite) flags |= FILE_SHARE_WRITE;
  return flags;
}

// Whether the file behind `h` lives on another machine: the redirector
// answers for it (a network protocol is named), its final path is a UNC
// one, or its volume is a remote drive.  A file whose path cannot be had
// counts as remote (its reads then take the safe way).
bool on_remote_volume(HANDLE h) {
  FILE_REMOTE_PROTOCOL_INFO info{};
  if (GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &info, sizeof info)) return true;
  std::wstring path(MAX_PATH + 1, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  if (n >= path.size()) {  // too small: n is the size needed
    path.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= path.size()) return true;
  path.resize(n);
  const std::wstring prefix = L"\\\\?\\";
  if (path.compare(0, prefix.size(), prefix) == 0) path.erase(0, prefix.size());
  if (path.compare(0, 4, L"UNC\\") == 0 || path.compare(0, 2, L"\\\\") == 0) return true;
  // The volume's root: "X:\" or "Volume{...}\" (a volume without a letter).
  const size_t cut = path.find(L'\\');
  if (cut == std::wstring::npos) return true;
  std::wstring root = path.substr(0, cut + 1);
  if (root.size() != 3) root.insert(0, prefix);
  return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

class Win32Env final : public Env {
 public:
  OsHandle create_new(const char* name, uint32_t* oserr) override {
    return open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, oserr);
  }

  OsHandle open_existing(const char* name, bool write, unsigned share, uint32_t* oserr) override {
    return open(name, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share_flags(share), OPEN_EXISTING, oserr);
  }

  bool close(OsHandle h) override {
    if (!CloseHandle(to_handle(h))) return false;
    held_.erase(h);  // the system drops the handle's locks
    pos_.erase(h);
    remote_.erase(h);
    return true;
  }

  bool seek(OsHandle h, uint32_t pos) override {
    auto it = pos_.find(h);
    if (it == pos_.end()) {
      // Not opened here: the system's own pointer.  No high part: the
      // distance is signed, so 2^31 and beyond are refused.
      return SetFilePointer(to_handle(h), static_cast<LONG>(pos), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    }
    if (pos >= 0x80000000u) {
      SetLastError(ERROR_NEGATIVE_SEEK);  // what SetFilePointer gives
      return false;
    }
    it->second = pos;
    return true;
  }

  bool read(OsHandle h, void* buf, uint32_t len, uint32_t* done) override {
    return transfer(h, done, [&](DWORD* n, OVERLAPPED* at) {
      const BOOL ok = ReadFile(to_handle(h), buf, len, n, at);
      // A synchronous read at an offset reports the end of the file as a
      // failure; at the current position it is a short read.
      if (!ok && at && GetLastError() == ERROR_HANDLE_EOF) {
        *n = 0;
        return TRUE;
      }
      return ok;
    });
  }

  bool write(OsHandle h, const void* buf, uint32_t len, uint32_t* done) override {
    return transfer(h, done, [&](DWORD* n, OVERLAPPED* at) { return WriteFile(to_handle(h), buf, len, n, at); });
  }

  bool flush(OsHandle h) override { return FlushFileBuffers(to_handle(h)) != FALSE; }

  bool lock(OsHandle h, uint32_t off, uint32_t len) override {
    if (!LockFile(to_handle(h), off, 0, len, 0)) return false;
    held_[h].push_back(Range{off, len});
    return true;
  }

  bool lock_wait(OsHandle h, uint32_t off, uint32_t len) override {
    auto it = held_.find(h);
    if (it != held_.end()) {
      for (const Range& r : it->second) {
        if (r.overlaps(off, len)) return false;
      }
    }
    // A lock held for an instant (a reader passing the gate) is had again
    // within a few yields; a longer wait blocks in the system, so that a
    // waiter does not take the processor from the opener it waits for.
    bool got = false;
    for (int i = 0; i < kWaitYields && !got; i++) {
      got = LockFile(to_handle(h), off, 0, len, 0) != FALSE;
      // Only a range another handle holds is worth waiting for.
      if (!got && GetLastError() != ERROR_LOCK_VIOLATION) return false;
      if (!got) Sleep(0);
    }
    if (!got) {
      // Without LOCKFILE_FAIL_IMMEDIATELY on a synchronous handle the
      // call returns once the range is granted.
      OVERLAPPED ov = {};
      ov.Offset = off;
      if (!LockFileEx(to_handle(h), LOCKFILE_EXCLUSIVE_LOCK, 0, len, 0, &ov)) return false;
    }
    held_[h].push_back(Range{off, len});
    return true;
  }

  bool test_lock(OsHandle h, uint32_t off, uint32_t len) override {
    auto it = held_.find(h);
    if (it != held_.end()) {
      for (const Range& r : it->second) {
        if (r.overlaps(off, len)) return false;
      }
    }
    // Win32 has no lock test: take the range and give it back at once.  A
    // handle's locks are its own (no merging), so this cannot disturb one
    // it holds.
    if (!LockFile(to_handle(h), off, 0, len, 0)) return false;
    UnlockFile(to_handle(h), off, 0, len, 0);
    return true;
  }

  bool file_id(OsHandle h, uint64_t* volume, uint64_t* index) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(to_handle(h), &info)) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
  }

  bool unlock(OsHandle h, uint32_t off, uint32_t len) override {
    if (!UnlockFile(to_handle(h), off, 0, len, 0)) return false;
    auto it = held_.find(h);
    if (it != held_.end()) {
      std::vector<Range>& ranges = it->second;
      for (auto r = ranges.begin(); r != ranges.end(); ++r) {
        if (r->off == off && r->len == len) {
          ranges.erase(r);
          break;
        }
      }
      if (ranges.empty()) held_.erase(it);
    }
    return true;
  }

  void yield() override { Sleep(0); }

  void pause(uint32_t microseconds) override { Sleep(microseconds / 1000); }

  bool remove(const char* name) override { return DeleteFileA(name) != FALSE; }

  bool file_size(OsHandle h, uint64_t* size) override {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(to_handle(h), &s)) return false;
    *size = static_cast<uint64_t>(s.QuadPart);
    return true;
  }

  // A section of the whole file as it is now, one view of it, and the
  // section handle closed at once: the view keeps the section alive, and a
  // later, longer view takes a new section.  Views of a file stay coherent
  // with ReadFile/WriteFile on it (one system file cache).
  const void* map_view(OsHandle h, uint32_t off, uint32_t len) override {
    if (len == 0) return nullptr;
    auto where = remote_.find(h);
    if (where == remote_.end()) {
      const RemoteProbe probe = remote_probe();
      where = remote_.emplace(h, probe != nullptr ? probe(h) : on_remote_volume(to_handle(h))).first;
    }
    if (where->second) return nullptr;
    HANDLE section = CreateFileMappingA(to_handle(h), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) return nullptr;
    void* v = MapViewOfFile(section, FILE_MAP_READ, 0, off, len);
    CloseHandle(section);
    return v;
  }

  void unmap_view(const void* view, uint32_t /*len*/) override { UnmapViewOfFile(view); }

  void* load_library(const char* name) override { return reinterpret_cast<void*>(LoadLibraryA(name)); }

  void* find_symbol(void* library, const char* symbol) override {
    if (library == nullptr) return nullptr;
    FARPROC p = GetProcAddress(static_cast<HMODULE>(library), symbol);
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p));
  }

 private:
  OsHandle open(const char* name, DWORD access, DWORD share, DWORD disposition, uint32_t* oserr) {
    HANDLE h = CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (oserr != nullptr) *oserr = GetLastError();
      return kNoHandle;
    }
    const OsHandle oh = from_handle(h);
    held_.erase(oh);  // stale entries of an earlier handle with this value
    remote_.erase(oh);
    pos_[oh] = 0;     // a new handle starts at the beginning
    return oh;
  }

  // One ReadFile/WriteFile (`call`) at the handle's offset when this Env
  // keeps its position (moved on by the bytes done), else at the system's
  // file pointer.
  template <typename Call>
  bool transfer(OsHandle h, uint32_t* done, Call call) {
    DWORD n = 0;
    BOOL ok;
    auto it = pos_.find(h);
    if (it == pos_.end()) {
      ok = call(&n, nullptr);
    } else {
      OVERLAPPED at{};
      at.Offset = it->second;
      ok = call(&n, &at);
      if (ok) it->second += n;
    }
    if (done != nullptr) *done = n;
    return ok != FALSE;
  }

  std::map<OsHandle, std::vector<Range>> held_;
  std::map<OsHandle, uint32_t> pos_;
  std::map<OsHandle, bool> remote_;  // asked at the first view
};

}  // namespace

Env* make_platform_env() { return new Win32Env; }

// ---- The vectored exception handler behind view_copy.
//
// Added first in the chain when the DLL is loaded and removed when it is
// unloaded, it acts only on EXCEPTION_IN_PAGE_ERROR (or the read access
// violation Wine raises in its place) raised by view_copy's copy
// instruction on the source it has still to copy (see view_copy.h): the
// copy resumes at its failure exit.  Everything else continues the search
// untouched.
namespace {

bool g_on = false;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* ep) {
  const EXCEPTION_RECORD* r = ep->ExceptionRecord;
  // Wine reports a page of a mapped file cut short as a read access
  // violation (ExceptionInformation[0] = 0) rather than an in-page error.
  const bool lost = r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                    (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->ExceptionInformation[0] == 0);
  if (!lost || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  // ExceptionInformation[1] is the address whose page could not be read.
  const CONTEXT* c = ep->ContextRecord;
  const uintptr_t resume = view_fault_resume(c->Eip, r->ExceptionInformation[1], c->Esi, c->Ecx);
  if (resume == 0) return EXCEPTION_CONTINUE_SEARCH;
  ep->ContextRecord->Eip = static_cast<DWORD>(resume);
  return EXCEPTION_CONTINUE_EXECUTION;
}

struct Guard {
  void* handler = AddVectoredExceptionHandler(1, on_exception);
  Guard() { g_on = handler != nullptr; }
  ~Guard() {
    g_on = false;
    if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
  }
};

const Guard g_guard_installer;

}  // namespace

bool view_guard_on() { return g_on; }

}  // namespace tvx
