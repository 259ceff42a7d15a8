// process.h - second processes and file-based signals for multi-process
// tests.
//
// A test starts the helper program `tvx_child` (built beside every test
// program; its jobs are registered with TVX_CHILD_JOB, see child.h) and
// coordinates with it through marker files in a per-test temporary folder:
//
//   tvx::test::TempDir dir;
//   tvx::test::ChildProcess child({"env_lock", file, "819", "1",
//                                  dir.file("held"), dir.file("release")});
//   ASSERT_TRUE(tvx::test::wait_for_file(dir.file("held")));  // child: "I hold it"
//   ...                                                       // test while held
//   tvx::test::touch(dir.file("release"));                    // "you may release"
//   EXPECT_EQ(child.wait(), 0);
//
// Every wait is bounded (kWaitMs by default): a child that does not finish
// is killed and reported, so a broken test fails instead of hanging.
#ifndef TVX_TESTS_SUPPORT_PROCESS_H
#define TVX_TESTS_SUPPORT_PROCESS_H

#include <string>
#include <vector>

namespace tvx::test {

// Default bound of every wait, generous for a cold Wine start.
constexpr int kWaitMs = 60000;

// ChildProcess::wait() results besides the child's own exit code (a child
// ended by a signal gives 128 + the signal number).
constexpr int kChildTimedOut = -1;    // still running at the deadline; killed
constexpr int kChildNotStarted = -2;  // the program could not be started
constexpr int kChildKilled = -3;      // ended by kill() while running

// Full path of `tvx_child` (tvx_child.exe) in the running program's folder.
std::string child_program();

class ChildProcess {
 public:
  // Starts `tvx_child args...` (args[0] is the job name).
  explicit ChildProcess(const std::vector<std::string>& args);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  // Waits at most `timeout_ms` for the child to end and returns its exit
  // code, kChildTimedOut (the child is killed) or kChildNotStarted.  Once
  // the child has ended, every later call returns the same result.
  int wait(int timeout_ms = kWaitMs);
  // Whether the child still runs; never waits.  Once it has ended, wait()
  // gives its result at once.
  bool running();
  // Kills the child at once (SIGKILL; TerminateProcess on Windows) and
  // reaps it: kChildKilled, or the exit code when it had ended already.
  int kill();

 private:
  void kill_now();

  bool started_ = false;
  bool ended_ = false;
  int result_ = kChildNotStarted;
#if defined(_WIN32)
  void* process_ = nullptr;  // HANDLE
#else
  int pid_ = -1;
#endif
};

// Starts `tvx_child args...` and waits for it (see ChildProcess::wait).
int run_child(const std::vector<std::string>& args, int timeout_ms = kWaitMs);

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + separator + name.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

bool file_exists(const std::string& path);
// Creates `path` (empty) if it does not exist.  False when it cannot.
bool touch(const std::string& path);
// Waits until `path` exists; false when it did not appear within timeout_ms.
bool wait_for_file(const std::string& path, int timeout_ms = kWaitMs);

}  // namespace tvx::test

#endif  // TVX_TESTS_SUPPORT_PROCESS_H
