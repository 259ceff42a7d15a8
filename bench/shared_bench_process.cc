// shared_bench_process.cc - see shared_bench_process.h.
#include "shared_bench_process.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program; posix_spawn gets it below so the child inherits
// the parent's environment.
extern char** environ;
#endif

namespace shared_bench {

#if defined(_WIN32)

Process::Process(const std::vector<std::string>& args) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A path that does not fit is cut and reported as the full buffer size, so that counts as
  // failure too.
  if (n == 0 || n >= sizeof self) return;
  std::string line = std::string("\"") + self + "\"";
  // Windows passes one command line, so the quotes keep an argument with spaces whole.
  for (const std::string& a : args) line += " \"" + a + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  CloseHandle(pi.hThread);
  handle_ = pi.hProcess;
  started_ = true;
}

// Clearing the source's started_ and handle_ keeps its destructor from waiting on or closing what
// now belongs to this object, as when a vector of these grows.
Process::Process(Process&& o) noexcept
    : started_(std::exchange(o.started_, false)), waited_(o.waited_), handle_(std::exchange(o.handle_, nullptr)) {}

Process::~Process() {
  // Blocks until the child ends if nobody has waited yet.
  if (started_ && !waited_) wait();
  if (handle_ != nullptr) CloseHandle(handle_);
}

int Process::wait() {
  if (!started_) return -1;
  WaitForSingleObject(handle_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(handle_, &code);
  waited_ = true;
  return static_cast<int>(code);
}

#else

Process::Process(const std::vector<std::string>& args) {
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::vector<char*> argv{self};
  // These pointers borrow from args, which outlives the spawn call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return;
  pid_ = pid;
  started_ = true;
}

Process::Process(Process&& o) noexcept
    : started_(std::exchange(o.started_, false)), waited_(o.waited_), pid_(std::exchange(o.pid_, -1)) {}

Process::~Process() {
  if (started_ && !waited_) wait();
}

int Process::wait() {
  if (!started_) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    // A signal handled in the parent only interrupts the wait, so it is retried.
    if (errno != EINTR) return -1;
  }
  waited_ = true;
  // Exit code 2 gives 2; death by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

}  // namespace shared_bench
