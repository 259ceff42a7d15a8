// platform.cc - the little the tool needs from the operating system beyond
// the C++ library: is stderr a terminal, byte-exact standard streams,
// seeking beyond 2 GiB, telling a closed pipe from other write failures,
// and creating a file that must not exist yet.
#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tool.h"

namespace tvxtool {

bool stderr_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

void set_binary_stdio() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool seek_to(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool write_hit_closed_pipe(std::FILE* file) {
#if defined(_WIN32)
  // The C runtime reports a pipe without reader as EINVAL or EPIPE; the
  // system's own word says which it was.
  const DWORD e = GetLastError();
  return errno == EPIPE || ((e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE) && _isatty(_fileno(file)) == 0);
#else
  // With SIGPIPE at its default the signal ends the tool before this is
  // reached; a caller that ignores it gets EPIPE.
  (void)file;
  return errno == EPIPE;
#endif
}

std::FILE* create_new_file(const std::string& path) {
  // Exclusive creation: a name that exists already (a file, or a link
  // someone planted in a shared folder) is never opened or written.
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
#endif
}

}  // namespace tvxtool
