// process.cc - starting and reaping `tvx_child`, temporary folders and
// marker files (see process.h).
#include "support/process.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Starts a helper program, collects its exit status and bounds how long a test waits for it, with
// a blocking wait on Windows and waitpid polling elsewhere. After the start, wait, running and
// kill look at ended_ first and store the outcome in result_, so a child is reaped once and later
// calls answer from the stored value. The destructor kills a child that nobody saw end. Temporary
// folders and polling for a file's existence let the two processes signal each other.
extern char** environ;
#endif

namespace tvx::test {
namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 5;

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); }

#if !defined(_WIN32)
// A reaped child's result: its exit code, or 128 + the signal that ended it.
int exit_result(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
#endif

#if defined(_WIN32)
// One argument quoted for CreateProcess's command-line parser: backslashes
// are literal except before a quote, where they (and the quote) are escaped.
void append_quoted(std::string* line, const std::string& arg) {
  line->push_back('"');
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // A run of n backslashes before a quote becomes 2n + 1: one backslash and a quote turn into
    // three backslashes and the quote, which parse back to the original two characters.
    if (c == '"') slashes = slashes * 2 + 1;
    line->append(slashes, '\\');
    slashes = 0;
    line->push_back(c);
  }
  line->append(slashes * 2, '\\');
  line->push_back('"');
}
#endif

}  // namespace

std::string child_program() {
#if defined(_WIN32)
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A return of 0 is a failure and one equal to the buffer size is a truncated path; both fall
  // back to the bare name.
  if (n == 0 || n >= sizeof self) return "tvx_child.exe";
  return (fs::path(self).parent_path() / "tvx_child.exe").string();
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "tvx_child";
  return (self.parent_path() / "tvx_child").string();
#endif
}

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
  const std::string program = child_program();
#if defined(_WIN32)
  std::string line;
  append_quoted(&line, program);
  for (const std::string& a : args) {
    line.push_back(' ');
    append_quoted(&line, a);
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Handles inherited are only the inheritable ones (the console's); the
  // files under test are opened non-inheritable.
  if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    started_ = true;
  }
#else
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
    pid_ = pid;
    started_ = true;
  }
#endif
  // With ended_ set, the other methods return early and never use pid_ while it is -1, which kill
  // and waitpid would take as a whole set of processes; result_ keeps kChildNotStarted.
  if (!started_) {
    ended_ = true;
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
  }
}

ChildProcess::~ChildProcess() {
  if (!ended_) kill_now();
#if defined(_WIN32)
  if (process_ != nullptr) CloseHandle(process_);
#endif
}

// Callers check ended_ first: once a child is reaped, its pid may belong to another process.
// kill() replaces the result set here with its own.
void ChildProcess::kill_now() {
#if defined(_WIN32)
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
#else
  ::kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
#endif
  ended_ = true;
  result_ = kChildTimedOut;
}

int ChildProcess::kill() {
  if (ended_) return result_;
#if defined(_WIN32)
  DWORD code = 0;
  if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code)) {
    ended_ = true;
    result_ = static_cast<int>(code);
    return result_;
  }
#else
  int status = 0;
  // A child that ended unnoticed is reaped here, so its real exit code is not lost to
  // kChildKilled.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = true;
    result_ = exit_result(status);
    return result_;
  }
#endif
  kill_now();
  result_ = kChildKilled;
  return result_;
}

bool ChildProcess::running() {
  if (ended_) return false;
#if defined(_WIN32)
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return true;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  result_ = static_cast<int>(code);
#else
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  // 0 means the child has not ended yet; an interrupted call counts as still running, and the next
  // call asks again.
  if (got == 0 || (got < 0 && errno == EINTR)) return true;
  result_ = got == pid_ ? exit_result(status) : kChildTimedOut;
#endif
  ended_ = true;
  return false;
}

int ChildProcess::wait(int timeout_ms) {
  if (ended_) return result_;
#if defined(_WIN32)
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    ended_ = true;
    result_ = static_cast<int>(code);
    return result_;
  }
#else
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // Polling before the deadline test gives a timeout of 0 one look, and catches a child that
    // ended during the last sleep.
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      ended_ = true;
      result_ = exit_result(status);
      return result_;
    }
    if (got < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    pause_briefly();
  }
#endif
  std::fprintf(stderr, "tvx_child did not finish within %d ms: killed\n", timeout_ms);
  kill_now();
  return result_;
}

int run_child(const std::vector<std::string>& args, int timeout_ms) {
  ChildProcess child(args);
  return child.wait(timeout_ms);
}

TempDir::TempDir() {
  static unsigned counter = 0;
  std::random_device rd;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    // The counter is shared by all objects of the process and grows with each attempt, so a retry
    // has a new name, such as tvx-4242-2-815.
    fs::path p = base / ("tvx-" + std::to_string(pid) + "-" + std::to_string(++counter) + "-" + std::to_string(rd() % 1000000));
    // create_directory gives false for a folder that exists already, so one left by another run is
    // never adopted.
    if (fs::create_directory(p, ec)) path_ = p.string();
  }
  if (path_.empty()) std::fprintf(stderr, "cannot make a temporary folder under %s\n", base.string().c_str());
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool touch(const std::string& path) {
  // Append mode creates a missing file but leaves the content of an existing one.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return false;
  return std::fclose(f) == 0;
}

bool wait_for_file(const std::string& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!file_exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pause_briefly();
  }
  return true;
}

}  // namespace tvx::test
