// tool_runner.h - runs the `tarvex` tool as a user would: a process of its
// own with arguments, standard input from a file (or nothing), and its
// standard output and error caught in files.
//
//   tvx::test::TempDir dir;
//   ToolRun r = run_tool({"info", dir.file("a.tvx")});
//   EXPECT_EQ(r.exit_code, 1);
//   EXPECT_THAT(r.err, HasSubstr("no such file (-1)"));
//
// The tool is `tarvex` (`tarvex.exe`) beside the test program.  Every run
// is bounded: a tool that does not finish in time is killed and the run
// reports kChildTimedOut.
#ifndef TVX_TESTS_TOOLS_TOOL_RUNNER_H
#define TVX_TESTS_TOOLS_TOOL_RUNNER_H

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tvx::test {

struct ToolRun {
  int exit_code = kChildNotStarted;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string tool_program() {
  const std::filesystem::path folder = std::filesystem::path(child_program()).parent_path();
#if defined(_WIN32)
  return (folder / "tarvex.exe").string();
#else
  return (folder / "tarvex").string();
#endif
}

// Runs the tool with `args`; standard input is `input_file` (empty: none).
// With `closed_pipe` standard output is a pipe whose reading end is closed
// before the tool starts (as when `head` has read enough); `out` is then
// empty.
inline ToolRun run_tool_with(const std::vector<std::string>& args, const std::string& input_file, bool closed_pipe,
                             int timeout_ms) {
  TempDir io;
  const std::string out_path = io.file("stdout"), err_path = io.file("stderr");
  const std::string program = tool_program();
  ToolRun run;
#if defined(_WIN32)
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
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileA(input_file.empty() ? "NUL" : input_file.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (closed_pipe) {
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (CreatePipe(&reader, &out, &inherit, 0)) CloseHandle(reader);
  } else {
    out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  }
  HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  const bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (started) {
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      run.exit_code = static_cast<int>(code);
    } else {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      run.exit_code = kChildTimedOut;
    }
    CloseHandle(pi.hProcess);
  }
#else
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY, 0);
  int pipe_ends[2] = {-1, -1};
  if (closed_pipe && pipe(pipe_ends) == 0) {
    close(pipe_ends[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  if (started) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
      const pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.exit_code = kChildTimedOut;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
#endif
  if (!closed_pipe) run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& input_file = "",
                        int timeout_ms = kWaitMs) {
  return run_tool_with(args, input_file, false, timeout_ms);
}

}  // namespace tvx::test

#endif  // TVX_TESTS_TOOLS_TOOL_RUNNER_H
