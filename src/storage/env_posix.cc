// env_posix.cc - the Linux Env, written to behave like the Win32 file
// services the product uses (see env.h for the semantics kept).
//
// Handles are the file descriptors themselves; a process-wide map keeps
// each handle's access, share mode and the byte ranges it has locked.
// Every descriptor is opened close-on-exec, so a child process never
// shares a description (and with it the locks) with its parent.
//
// Byte-range locks are open-file-description (OFD) locks: they belong to
// the handle, not to the process, so two handles of one process conflict
// as Win32 handles do, and closing one handle drops only its own locks.
// (Classic process-wide fcntl locks would be shared by every descriptor of
// the process and dropped by any close.)  OFD locks of one description
// never conflict with themselves, so the per-handle range list refuses a
// second lock through the same handle.  Exclusive locks need a descriptor
// open for writing, so every handle is opened read-write when the file's
// permissions allow, whatever access was asked; the handle's own access is
// enforced here (write and flush are refused on a read-only handle).
//
// Share modes are emulated with shared OFD locks on marker bytes far beyond
// any data or header lock offset (from 2^62 on).  Each handle holds:
//   kMarkAccessRead   always (every handle may read)
//   kMarkAccessWrite  when it has write access
//   kMarkDenyRead     when its share mode refuses readers
//   kMarkDenyWrite    when its share mode refuses writers
// An opener tests (F_OFD_GETLK) for other holders of the markers that
// conflict with its access and share mode, then takes its own markers,
// all under an exclusive flock() of the file (the "guard", held only for
// the check, and independent of the byte-range locks) so that two openers
// cannot pass the check together.  remove() uses the same markers through
// a temporary descriptor to refuse deleting a file that is open anywhere.
// (This needs a local file system: over NFS, flock() turns into a
// whole-file byte-range lock and the guard would wait for other openers.)
//
// Error codes given through *oserr are those a Win32 user would expect:
//   ENOENT 2 (file not found), ENOTDIR 3 (path not found), EMFILE/ENFILE 4,
//   EACCES/EPERM/EROFS/EISDIR/not a regular file 5 (access denied),
//   share-mode conflict 32 (sharing violation), EEXIST 80 (file exists),
//   ENOSPC 112 (disk full), ENAMETOOLONG 206; any other errno e: 10000 + e.
//
// Views (map_view) are refused for files on network file systems, and a
// SIGBUS handler (at the end of this file) lets view_copy survive a page
// that cannot be read.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "storage/env.h"
#include "storage/view_copy.h"

namespace tvx {

Env* make_platform_env();

namespace {

constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;
constexpr uint32_t kErrTooManyOpenFiles = 4;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrSharingViolation = 32;
constexpr uint32_t kErrFileExists = 80;
constexpr uint32_t kErrDiskFull = 112;
constexpr uint32_t kErrNameTooLong = 206;
constexpr uint32_t kErrnoBase = 10000;

uint32_t win32_code(int err) {
  switch (err) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrAccessDenied;
    case EEXIST: return kErrFileExists;
    case ENOSPC: return kErrDiskFull;
    case ENAMETOOLONG: return kErrNameTooLong;
    default: return kErrnoBase + static_cast<uint32_t>(err);
  }
}

// Marker bytes of the share-mode emulation (see the file comment).
constexpr off_t kMarkBase = off_t{1} << 62;
constexpr off_t kMarkAccessRead = kMarkBase + 0;
constexpr off_t kMarkAccessWrite = kMarkBase + 1;
constexpr off_t kMarkDenyRead = kMarkBase + 2;
constexpr off_t kMarkDenyWrite = kMarkBase + 3;

// Win32 positions are signed 32-bit without a high part.
constexpr uint32_t kSeekLimit = 0x80000000u;

struct Range {
  uint32_t off;
  uint32_t len;
  bool overlaps(uint32_t o, uint32_t l) const {
    return uint64_t{off} < uint64_t{o} + l && uint64_t{o} < uint64_t{off} + len;
  }
};

// File systems whose files live on another machine (statfs f_type): a
// view of such a file is not kept coherent with writes made elsewhere.
constexpr uint32_t kFsNfs = 0x6969;
constexpr uint32_t kFsSmb = 0x517B;
constexpr uint32_t kFsCifs = 0xFF534D42;
constexpr uint32_t kFsSmb2 = 0xFE534D42;
constexpr uint32_t kFsFuse = 0x65735546;  // sshfs, glusterfs, s3fs, ... any of them
constexpr uint32_t kFs9p = 0x01021997;
constexpr uint32_t kFsCoda = 0x73757245;
constexpr uint32_t kFsAfs = 0x5346414F;
constexpr uint32_t kFsKafs = 0x6B414653;
constexpr uint32_t kFsCeph = 0x00C36400;
constexpr uint32_t kFsNcp = 0x564C;
constexpr uint32_t kFsLustre = 0x0BD00BD0;
constexpr uint32_t kFsOrangeFs = 0x20030528;
constexpr uint32_t kFsVboxSf = 0x786F4256;  // VirtualBox shared folders
constexpr uint32_t kRemoteFileSystems[] = {kFsNfs,  kFsSmb,  kFsCifs, kFsSmb2,   kFsFuse,     kFs9p,    kFsCoda,
                                           kFsAfs,  kFsKafs, kFsCeph, kFsNcp,    kFsLustre,   kFsOrangeFs,
                                           kFsVboxSf};

// Whether the file behind `fd` lives on another machine; a file system
// that cannot be told counts as remote (its reads then take the safe way).
bool on_remote_fs(int fd) {
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return true;
  const auto type = static_cast<uint32_t>(st.f_type);
  for (uint32_t remote : kRemoteFileSystems)
    if (type == remote) return true;
  return false;
}

enum class Where : uint8_t { kUnknown, kLocal, kRemote };

struct HandleState {
  bool write = false;
  Where where = Where::kUnknown;  // asked at the first view
  std::vector<Range> ranges;  // locked through this handle
  // The handle's file position.  Reads and writes go through pread/pwrite
  // at this position, so a seek costs no system call; nothing else uses
  // the descriptor's own offset.
  uint64_t pos = 0;
};

// F_OFD_SETLK / F_OFD_SETLKW / F_OFD_GETLK on [start, start+len).
int ofd_lock(int fd, int cmd, short type, off_t start, off_t len, short* found = nullptr) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;
  int rc;
  do {
    rc = fcntl(fd, cmd, &fl);
  } while (rc != 0 && errno == EINTR);
  if (found != nullptr) *found = fl.l_type;
  return rc;
}

// True when another handle (any process) holds a lock on marker byte `b`.
// A failing test counts as held, so a doubtful open is refused.
bool marker_held(int fd, off_t b) {
  short found = F_UNLCK;
  if (ofd_lock(fd, F_OFD_GETLK, F_WRLCK, b, 1, &found) != 0) return true;
  return found != F_UNLCK;
}

bool guard_take(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void guard_drop(int fd) { flock(fd, LOCK_UN); }

// True when `name` still names the file open on `fd` (it may have been
// deleted or replaced between open() and taking the guard).
bool same_file(int fd, const char* name) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat(name, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Admit { kOk, kConflict, kGone, kError };

// Checks the share modes of every other handle on the file against
// (write, share) and takes this handle's markers; all under the guard.
Admit admit(int fd, const char* name, bool write, unsigned share) {
  if (!guard_take(fd)) return Admit::kError;
  Admit result = Admit::kOk;
  if (!same_file(fd, name)) {
    result = Admit::kGone;
  } else if (marker_held(fd, kMarkDenyRead) || (write && marker_held(fd, kMarkDenyWrite)) ||
             ((share & kShareRead) == 0 && marker_held(fd, kMarkAccessRead)) ||
             ((share & kShareWrite) == 0 && marker_held(fd, kMarkAccessWrite))) {
    result = Admit::kConflict;
  } else {
    bool ok = ofd_lock(fd, F_OFD_SETLK, F_RDLCK, kMarkAccessRead, 1) == 0;
    if (ok && write) ok = ofd_lock(fd, F_OFD_SETLK, F_RDLCK, kMarkAccessWrite, 1) == 0;
    if (ok && (share & kShareRead) == 0) ok = ofd_lock(fd, F_OFD_SETLK, F_RDLCK, kMarkDenyRead, 1) == 0;
    if (ok && (share & kShareWrite) == 0) ok = ofd_lock(fd, F_OFD_SETLK, F_RDLCK, kMarkDenyWrite, 1) == 0;
    if (!ok) result = Admit::kError;
  }
  guard_drop(fd);
  return result;
}

void set_err(uint32_t* oserr, uint32_t code) {
  if (oserr != nullptr) *oserr = code;
}

class PosixEnv final : public Env {
 public:
  OsHandle create_new(const char* name, uint32_t* oserr) override {
    int fd = ::open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
      set_err(oserr, win32_code(errno));
      return kNoHandle;
    }
    // The file is ours, but an opener may have slipped in between the
    // create and our markers; it then keeps the file and we report the
    // conflict (Win32 does both in one step).
    return finish_open(fd, name, true, kShareNone, oserr);
  }

  OsHandle open_existing(const char* name, bool write, unsigned share, uint32_t* oserr) override {
    // A racing remove (or remove + create) is noticed by admit(); the open
    // is then tried again on whatever the name now means.
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = ::open(name, O_RDWR | O_CLOEXEC);
      if (fd < 0 && !write && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        // Readable but not writable: a read-only descriptor still serves
        // reads; its byte-range locks will be refused (they need write).
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
      }
      if (fd < 0) {
        set_err(oserr, win32_code(errno));
        return kNoHandle;
      }
      struct stat st;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        set_err(oserr, kErrAccessDenied);
        return kNoHandle;
      }
      bool gone = false;
      OsHandle h = finish_open(fd, name, write, share, oserr, &gone);
      if (!gone) return h;
    }
    set_err(oserr, kErrFileNotFound);
    return kNoHandle;
  }

  bool close(OsHandle h) override {
    auto it = handles_.find(h);
    if (it == handles_.end()) return false;
    handles_.erase(it);
    // Closing the last descriptor of the description drops its OFD locks
    // and markers.  Linux frees the descriptor even when close reports
    // EINTR, so only EBADF means the handle was not there.
    return ::close(static_cast<int>(h)) == 0 || errno != EBADF;
  }

  bool seek(OsHandle h, uint32_t pos) override {
    HandleState* s = find(h);
    if (s == nullptr || pos >= kSeekLimit) return false;
    s->pos = pos;
    return true;
  }

  bool read(OsHandle h, void* buf, uint32_t len, uint32_t* done) override {
    uint32_t got = 0;
    HandleState* s = find(h);
    bool ok = s != nullptr;
    while (ok && got < len) {
      ssize_t n = ::pread(static_cast<int>(h), static_cast<char*>(buf) + got, len - got,
                          static_cast<off_t>(s->pos + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
      } else if (n == 0) {
        break;  // end of file: a short count, not a failure
      } else {
        got += static_cast<uint32_t>(n);
      }
    }
    if (s != nullptr) s->pos += got;
    if (done != nullptr) *done = got;
    return ok;
  }

  bool write(OsHandle h, const void* buf, uint32_t len, uint32_t* done) override {
    uint32_t put = 0;
    HandleState* s = find(h);
    bool ok = s != nullptr && s->write;
    while (ok && put < len) {
      ssize_t n = ::pwrite(static_cast<int>(h), static_cast<const char*>(buf) + put, len - put,
                           static_cast<off_t>(s->pos + put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
      } else {
        put += static_cast<uint32_t>(n);
      }
    }
    if (s != nullptr) s->pos += put;
    if (done != nullptr) *done = put;
    return ok;
  }

  bool flush(OsHandle h) override {
    // FlushFileBuffers needs write access.
    HandleState* s = find(h);
    if (s == nullptr || !s->write) return false;
    int rc;
    do {
      rc = ::fdatasync(static_cast<int>(h));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  bool lock(OsHandle h, uint32_t off, uint32_t len) override { return take(h, off, len, F_OFD_SETLK); }

  bool lock_wait(OsHandle h, uint32_t off, uint32_t len) override { return take(h, off, len, F_OFD_SETLKW); }

  bool unlock(OsHandle h, uint32_t off, uint32_t len) override {
    HandleState* s = find(h);
    if (s == nullptr) return false;
    for (auto it = s->ranges.begin(); it != s->ranges.end(); ++it) {
      if (it->off == off && it->len == len) {
        if (len != 0 && ofd_lock(static_cast<int>(h), F_OFD_SETLK, F_UNLCK, off, len) != 0) return false;
        s->ranges.erase(it);
        return true;
      }
    }
    return false;
  }

  bool test_lock(OsHandle h, uint32_t off, uint32_t len) override {
    HandleState* s = find(h);
    if (s == nullptr) return false;
    // F_OFD_GETLK does not see the description's own locks: those are in
    // the handle's list.
    for (const Range& r : s->ranges) {
      if (r.overlaps(off, len)) return false;
    }
    if (len == 0) return true;
    short found = F_UNLCK;
    if (ofd_lock(static_cast<int>(h), F_OFD_GETLK, F_WRLCK, off, len, &found) != 0) return false;
    return found == F_UNLCK;
  }

  void yield() override { sched_yield(); }

  void pause(uint32_t microseconds) override {
    struct timespec t = {static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    // An interrupted sleep just ends early: the caller polls again.
    nanosleep(&t, nullptr);
  }

  bool file_id(OsHandle h, uint64_t* volume, uint64_t* index) override {
    struct stat st;
    if (find(h) == nullptr || fstat(static_cast<int>(h), &st) != 0) return false;
    *volume = static_cast<uint64_t>(st.st_dev);
    *index = static_cast<uint64_t>(st.st_ino);
    return true;
  }

  bool remove(const char* name) override {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Not readable by us: nothing to test the markers with; let unlink
      // decide (a missing file fails there too).
      return errno != ENOENT && ::unlink(name) == 0;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && guard_take(fd);
    if (ok) {
      // Every handle holds kMarkAccessRead; under the guard no opener can
      // get past its check until the name is gone.
      ok = same_file(fd, name) && !marker_held(fd, kMarkAccessRead) && ::unlink(name) == 0;
      guard_drop(fd);
    }
    ::close(fd);
    return ok;
  }

  bool file_size(OsHandle h, uint64_t* size) override {
    struct stat st;
    if (find(h) == nullptr || fstat(static_cast<int>(h), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  const void* map_view(OsHandle h, uint32_t off, uint32_t len) override {
    HandleState* s = find(h);
    if (s == nullptr || len == 0) return nullptr;
    if (s->where == Where::kUnknown) {
      const RemoteProbe probe = remote_probe();
      const bool remote = probe != nullptr ? probe(h) : on_remote_fs(static_cast<int>(h));
      s->where = remote ? Where::kRemote : Where::kLocal;
    }
    if (s->where == Where::kRemote) return nullptr;
    void* v = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, static_cast<int>(h), static_cast<off_t>(off));
    return v == MAP_FAILED ? nullptr : v;
  }

  void unmap_view(const void* view, uint32_t len) override { ::munmap(const_cast<void*>(view), len); }

  void* load_library(const char* name) override {
    void* lib = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) lib = dlopen(name, RTLD_NOW);
    return lib;
  }

  void* find_symbol(void* library, const char* symbol) override {
    return library != nullptr ? dlsym(library, symbol) : nullptr;
  }

 private:
  HandleState* find(OsHandle h) {
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : &it->second;
  }

  // Admits the new descriptor under its share mode and registers it; on
  // any refusal the descriptor is closed.  *gone (if given) reports that
  // the name no longer means the opened file, so the caller may retry.
  OsHandle finish_open(int fd, const char* name, bool write, unsigned share, uint32_t* oserr,
                       bool* gone = nullptr) {
    Admit a = admit(fd, name, write, share);
    if (a != Admit::kOk) {
      int err = errno;
      ::close(fd);
      if (a == Admit::kGone && gone != nullptr) *gone = true;
      set_err(oserr, a == Admit::kConflict ? kErrSharingViolation
                     : a == Admit::kGone   ? kErrFileNotFound
                                           : win32_code(err));
      return kNoHandle;
    }
    OsHandle h = static_cast<OsHandle>(fd);
    handles_[h] = HandleState{write, Where::kUnknown, {}, 0};
    return h;
  }

  bool take(OsHandle h, uint32_t off, uint32_t len, int cmd) {
    HandleState* s = find(h);
    if (s == nullptr) return false;
    // Same-handle overlaps first: the OS would grant them (and a wait on
    // one could never end).
    for (const Range& r : s->ranges) {
      if (r.overlaps(off, len)) return false;
    }
    // A zero-length range (never used by the engine) is granted, conflicts
    // with nothing and is unlocked by its exact range, as LockFile mostly
    // does; fcntl would read length 0 as "to the end", so it stays in the
    // list only.
    if (len != 0 && ofd_lock(static_cast<int>(h), cmd, F_WRLCK, off, len) != 0) return false;
    s->ranges.push_back(Range{off, len});
    return true;
  }

  std::map<OsHandle, HandleState> handles_;
};

}  // namespace

Env* make_platform_env() { return new PosixEnv; }

// ---- The SIGBUS handler behind view_copy.
//
// Installed with sigaction when the library is loaded, it resumes a copy
// out of a view whose page could not be read at the copy's failure exit
// (see view_copy.h) and hands every other SIGBUS to the action that was
// in place before: its handler is called, or, for the default action (and
// an ignored one, which the kernel does not honour for a fault), that
// action is put back and the fault happens again under it.  The action
// found at load is put back when the library is unloaded, unless someone
// installed another one since.
//
// SA_NODEFER and an empty mask: the handler changes no signal mask, so the
// resumed copy returns with the thread's mask as it was.
namespace {

struct sigaction g_before = {};
bool g_on = false;

void on_sigbus(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const greg_t* r = uc->uc_mcontext.gregs;
  const uintptr_t resume =
      view_fault_resume(static_cast<uintptr_t>(r[REG_EIP]), reinterpret_cast<uintptr_t>(info->si_addr),
                        static_cast<uintptr_t>(r[REG_ESI]), static_cast<uintptr_t>(r[REG_ECX]));
  if (resume != 0) {
    uc->uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(resume);
    return;
  }
  if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN) {
    if (g_before.sa_flags & SA_SIGINFO)
      g_before.sa_sigaction(sig, info, context);
    else
      g_before.sa_handler(sig);
    return;
  }
  // Default action: a fault repeats when the handler returns; a SIGBUS
  // sent by someone is sent again.
  sigaction(SIGBUS, &g_before, nullptr);
  if (info->si_code <= 0) raise(sig);
}

struct Guard {
  Guard() {
    struct sigaction mine = {};
    mine.sa_sigaction = on_sigbus;
    mine.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
    sigemptyset(&mine.sa_mask);
    g_on = sigaction(SIGBUS, &mine, &g_before) == 0;
  }
  ~Guard() {
    if (!g_on) return;
    g_on = false;
    struct sigaction now = {};
    if (sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_sigbus)
      sigaction(SIGBUS, &g_before, nullptr);
  }
};

const Guard g_guard_installer;

}  // namespace

bool view_guard_on() { return g_on; }

}  // namespace tvx
