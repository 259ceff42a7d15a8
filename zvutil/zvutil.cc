// zvutil.cc - the project's stand-in for the host's utility library ZVUTIL.
//
// A real host keeps its streams inside a structured-storage container; this
// stand-in keeps each stream as one plain file inside a container folder
// (ZVStorage_SetContainer; "zvstorage" in the current folder until set,
// created when first needed).  It is a separate library and knows nothing
// of the engine.
//
// Stream names are outside input and are never used as paths.  A name is
// case-folded (names compare case-insensitively, as on Windows) and every
// byte outside [a-z0-9._-] becomes "%xx", so separators, drive colons and
// ".." cannot leave the folder; the result is wrapped as "zv_<name>.zvs" so
// that no name becomes ".", "..", a Windows device name or ends in a dot.
// Very long names keep a prefix and a hash of the whole folded name.
//
// Modes are structured-storage flags: access in bits 0..1 (0 read, 1 write,
// 2 read-write), sharing in bits 4..6 (only exclusive, 0x10, is supported,
// as for streams of a real container), 0x1000 = create (replace an existing
// stream).  Exclusive means exclusive across processes too: the file is
// held with share-none on Windows and an flock on POSIX, so a second open of
// an open stream (in any process) fails.
//
// Handles are nonzero 32-bit numbers drawn from a range of their own
// (0xC0000001 upwards), never 0xFFFFFFFF and never reused while open.
// Results follow IStream: 0 = success, a negative STG_E_* code otherwise; a
// read at the end of a stream succeeds with a short count.
#include "zvutil.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#  include <cerrno>
#endif

namespace {

// IStream-style results.
constexpr int kOk = 0;
constexpr int kInvalidFunction = static_cast<int>(0x80030001u);  // STG_E_INVALIDFUNCTION
constexpr int kAccessDenied = static_cast<int>(0x80030005u);     // STG_E_ACCESSDENIED
constexpr int kInvalidHandle = static_cast<int>(0x80030006u);    // STG_E_INVALIDHANDLE
constexpr int kWriteFault = static_cast<int>(0x8003001Du);       // STG_E_WRITEFAULT
constexpr int kReadFault = static_cast<int>(0x8003001Eu);        // STG_E_READFAULT

// Mode flags.
constexpr uint32_t kAccessMask = 0x3;
constexpr uint32_t kAccessRead = 0x0;
constexpr uint32_t kAccessWrite = 0x1;
constexpr uint32_t kAccessReadWrite = 0x2;
constexpr uint32_t kShareMask = 0x70;
constexpr uint32_t kShareExclusive = 0x10;
constexpr uint32_t kCreate = 0x1000;
constexpr uint32_t kKnownBits = kAccessMask | kShareMask | kCreate;

constexpr uint32_t kFirstHandle = 0xC0000001u;
constexpr size_t kMaxEncoded = 180;  // longer encodings are cut and hashed

const char kDefaultContainer[] = "zvstorage";

#if defined(_WIN32)
using FileRef = HANDLE;
const FileRef kNoFile = INVALID_HANDLE_VALUE;
#else
using FileRef = int;
constexpr FileRef kNoFile = -1;
#endif

struct Stream {
  FileRef file = kNoFile;
  uint64_t pos = 0;
  bool can_read = false;
  bool can_write = false;
};

std::mutex g_mutex;
int g_answer = 0;
std::string g_container = kDefaultContainer;
std::map<uint32_t, Stream> g_streams;
uint32_t g_next_handle = kFirstHandle;

// ---- names ------------------------------------------------------------

uint64_t fnv1a64(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The container-relative file name of a stream: never a path, never empty.
std::string file_name_of(const char* name) {
  static const char hex[] = "0123456789abcdef";
  std::string folded;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    folded.push_back(c);
  }
  std::string enc;
  for (unsigned char c : folded) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (keep) {
      enc.push_back(static_cast<char>(c));
    } else {
      enc.push_back('%');
      enc.push_back(hex[c >> 4]);
      enc.push_back(hex[c & 15]);
    }
  }
  if (enc.size() > kMaxEncoded) {
    // '~' never appears in an encoding, so a hashed name cannot meet a plain one.
    uint64_t h = fnv1a64(folded);
    enc.resize(kMaxEncoded - 17);
    enc.push_back('~');
    for (int i = 15; i >= 0; --i) enc.push_back(hex[(h >> (4 * i)) & 15]);
  }
  return "zv_" + enc + ".zvs";
}

std::string path_of(const char* name) {
  std::string dir = g_container;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
  return dir + file_name_of(name);
}

bool ensure_container() {
  std::error_code ec;
  std::filesystem::path dir(g_container);
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

// ---- files --------------------------------------------------------------

enum class Disposition { kOpenExisting, kCreateNew, kReplace };

#if defined(_WIN32)

FileRef open_file(const std::string& path, bool rd, bool wr, Disposition disp) {
  DWORD access = (rd ? GENERIC_READ : 0) | (wr ? GENERIC_WRITE : 0);
  DWORD how = disp == Disposition::kOpenExisting ? OPEN_EXISTING
              : disp == Disposition::kCreateNew  ? CREATE_NEW
                                                 : CREATE_ALWAYS;
  // Share none: a second opener, in this process or another, is refused.
  return CreateFileA(path.c_str(), access, 0, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void close_file(FileRef f) { CloseHandle(f); }

bool file_size(FileRef f, uint64_t* size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(f, &li)) return false;
  *size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

bool position_at(FileRef f, uint64_t pos) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(pos);
  return SetFilePointerEx(f, li, nullptr, FILE_BEGIN) != 0;
}

bool read_at(FileRef f, uint64_t pos, void* buf, uint32_t len, uint32_t* got) {
  *got = 0;
  if (!position_at(f, pos)) return false;
  while (*got < len) {
    DWORD n = 0;
    if (!ReadFile(f, static_cast<char*>(buf) + *got, len - *got, &n, nullptr)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

bool write_at(FileRef f, uint64_t pos, const void* buf, uint32_t len, uint32_t* done) {
  *done = 0;
  if (!position_at(f, pos)) return false;
  while (*done < len) {
    DWORD n = 0;
    if (!WriteFile(f, static_cast<const char*>(buf) + *done, len - *done, &n, nullptr)) return false;
    if (n == 0) return false;
    *done += n;
  }
  return true;
}

bool sync_file(FileRef f) { return FlushFileBuffers(f) != 0; }

#else

FileRef open_file(const std::string& path, bool rd, bool wr, Disposition disp) {
  int flags = (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  flags |= O_CLOEXEC;
  if (disp == Disposition::kCreateNew) flags |= O_CREAT | O_EXCL;
  if (disp == Disposition::kReplace) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return kNoFile;
  // An flock belongs to this open file description: any other open of the
  // file, in this process or another, is refused while we hold it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kNoFile;
  }
  // Replace only once the stream is ours, never under another opener.
  if (disp == Disposition::kReplace && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

void close_file(FileRef f) { ::close(f); }

bool file_size(FileRef f, uint64_t* size) {
  struct stat st;
  if (::fstat(f, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool read_at(FileRef f, uint64_t pos, void* buf, uint32_t len, uint32_t* got) {
  *got = 0;
  while (*got < len) {
    ssize_t n = ::pread(f, static_cast<char*>(buf) + *got, len - *got, static_cast<off_t>(pos + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<uint32_t>(n);
  }
  return true;
}

bool write_at(FileRef f, uint64_t pos, const void* buf, uint32_t len, uint32_t* done) {
  *done = 0;
  while (*done < len) {
    ssize_t n = ::pwrite(f, static_cast<const char*>(buf) + *done, len - *done, static_cast<off_t>(pos + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    *done += static_cast<uint32_t>(n);
  }
  return true;
}

bool sync_file(FileRef f) { return ::fsync(f) == 0; }

#endif

// ---- streams ------------------------------------------------------------

uint32_t new_handle() {
  for (;;) {
    uint32_t h = g_next_handle++;
    if (g_next_handle == 0xFFFFFFFFu) g_next_handle = kFirstHandle;
    if (h != 0 && h != 0xFFFFFFFFu && g_streams.find(h) == g_streams.end()) return h;
  }
}

uint32_t open_stream(const char* name, uint32_t mode, bool creating) {
  if (name == nullptr || *name == '\0') return 0;
  if ((mode & ~kKnownBits) != 0) return 0;
  if ((mode & kShareMask) != kShareExclusive) return 0;
  uint32_t access = mode & kAccessMask;
  if (access != kAccessRead && access != kAccessWrite && access != kAccessReadWrite) return 0;
  bool create_bit = (mode & kCreate) != 0;
  if (!creating && create_bit) return 0;  // opening never creates
  Disposition disp = !creating ? Disposition::kOpenExisting
                     : create_bit ? Disposition::kReplace
                                  : Disposition::kCreateNew;
  if (creating && !ensure_container()) return 0;

  Stream s;
  s.can_read = access != kAccessWrite;
  s.can_write = access != kAccessRead;
  s.file = open_file(path_of(name), s.can_read, s.can_write, disp);
  if (s.file == kNoFile) return 0;
  uint32_t h = new_handle();
  g_streams[h] = s;
  return h;
}

Stream* find(uint32_t h) {
  auto it = g_streams.find(h);
  return it == g_streams.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

ZV_API int ZV_CALL ZVStorage_UseStructuredStorage(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_answer;
}

ZV_API void ZV_CALL ZVStorage_SetUseStructuredStorage(int answer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answer = answer;
}

ZV_API int ZV_CALL ZVStorage_SetContainer(const char* folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (folder == nullptr || *folder == '\0') {
    g_container = kDefaultContainer;  // made when first needed
    return 0;
  }
  g_container = folder;
  return ensure_container() ? 0 : 1;
}

ZV_API uint32_t ZV_CALL ZVStorage_StreamCreate(const char* name, uint32_t mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return open_stream(name, mode, true);
}

ZV_API uint32_t ZV_CALL ZVStorage_StreamOpen(const char* name, uint32_t mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return open_stream(name, mode, false);
}

ZV_API int ZV_CALL ZVStorage_StreamSeek(uint32_t h, int origin, uint32_t off_lo, uint32_t off_hi, uint64_t* newpos) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Stream* s = find(h);
  if (s == nullptr) return kInvalidHandle;
  int64_t off = static_cast<int64_t>((static_cast<uint64_t>(off_hi) << 32) | off_lo);
  int64_t base = 0;
  if (origin == 1) {
    base = static_cast<int64_t>(s->pos);
  } else if (origin == 2) {
    uint64_t size = 0;
    if (!file_size(s->file, &size)) return kInvalidFunction;
    base = static_cast<int64_t>(size);
  } else if (origin != 0) {
    return kInvalidFunction;
  }
  int result = kOk;
  if ((off > 0 && base > INT64_MAX - off) || base + off < 0) {
    result = kInvalidFunction;  // the position stays where it was
  } else {
    s->pos = static_cast<uint64_t>(base + off);
  }
  if (newpos != nullptr) *newpos = s->pos;
  return result;
}

ZV_API int ZV_CALL ZVStorage_StreamRead(uint32_t h, void* buf, uint32_t len, uint32_t* done) {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t got = 0;
  if (done != nullptr) *done = 0;
  Stream* s = find(h);
  if (s == nullptr) return kInvalidHandle;
  if (!s->can_read) return kAccessDenied;
  if (len != 0 && buf == nullptr) return kInvalidFunction;
  bool ok = read_at(s->file, s->pos, buf, len, &got);
  s->pos += got;
  if (done != nullptr) *done = got;
  return ok ? kOk : kReadFault;
}

ZV_API int ZV_CALL ZVStorage_StreamWrite(uint32_t h, const void* buf, uint32_t len, uint32_t* done) {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t put = 0;
  if (done != nullptr) *done = 0;
  Stream* s = find(h);
  if (s == nullptr) return kInvalidHandle;
  if (!s->can_write) return kAccessDenied;
  if (len != 0 && buf == nullptr) return kInvalidFunction;
  bool ok = write_at(s->file, s->pos, buf, len, &put);
  s->pos += put;
  if (done != nullptr) *done = put;
  return ok ? kOk : kWriteFault;
}

ZV_API int ZV_CALL ZVStorage_StreamCommit(uint32_t h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Stream* s = find(h);
  if (s == nullptr) return kInvalidHandle;
  return sync_file(s->file) ? kOk : kWriteFault;
}

ZV_API int ZV_CALL ZVStorage_StreamClose(uint32_t h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_streams.find(h);
  if (it == g_streams.end()) return kInvalidHandle;
  close_file(it->second.file);
  g_streams.erase(it);
  return kOk;
}

}  // extern "C"
