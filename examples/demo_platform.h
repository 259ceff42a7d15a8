// demo_platform.h - the one thing the demo needs from the operating system:
// running the `tarvex` tool that lies beside the demo program.
//
// The tool is started directly, without a shell, so that no file name can
// be read as a command.
#ifndef TARVEX_EXAMPLES_DEMO_PLATFORM_H
#define TARVEX_EXAMPLES_DEMO_PLATFORM_H

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace demo {

// The folder of the running program, with a trailing separator.
inline std::string program_folder() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s = n > 0 && n < sizeof path ? std::string(path, n) : std::string();
  const size_t cut = s.find_last_of("\\/");
#else
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string s = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  const size_t cut = s.find_last_of('/');
#endif
  return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

// Runs `tarvex args...` from the program's folder, its output going where
// ours goes; gives its exit code, or -1 when it could not be started.
inline int run_tool(const std::vector<std::string>& args) {
  std::fflush(stdout);
#if defined(_WIN32)
  const std::string program = program_folder() + "tarvex.exe";
  // Each argument quoted for the command-line parser of the C runtime.
  std::string line;
  for (size_t i = 0; i <= args.size(); i++) {
    const std::string& a = i == 0 ? program : args[i - 1];
    if (i > 0) line += ' ';
    line += '"';
    size_t slashes = 0;
    for (char c : a) {
      if (c == '\\') {
        slashes++;
        continue;
      }
      line.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, '\\');
    line += '"';
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
#else
  const std::string program = program_folder() + "tarvex";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace demo

#endif  // TARVEX_EXAMPLES_DEMO_PLATFORM_H
