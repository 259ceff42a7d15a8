// host_proc.h - the worker processes of tvx_host_bench's children: forked
// copies that run one function, a start signal that wakes them together,
// and small pipes for their results.
//
// Fork only while no engine is open in the forking process: every worker
// opens its store itself.
#ifndef TVX_COMPARE_HOST_PROC_H
#define TVX_COMPARE_HOST_PROC_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace host {

using Clock = std::chrono::steady_clock;

// Runs `body` in a forked process that exits with its result (1 and the
// message on stderr when it throws).  -1 when fork failed.
pid_t fork_worker(const std::function<int()>& body);
// Waits for the process; its exit code, 128 + signal when a signal ended it.
int wait_worker(pid_t pid);

// A pipe; both ends closed by the destructor when still open.
struct Pipe {
  int rd = -1, wr = -1;
  Pipe();
  ~Pipe();
  void close_read();
  void close_write();
};

// The start signal: workers say they are ready and wait; the parent waits
// for all of them and then wakes them together (by closing the pipe they
// block on).
class StartGate {
 public:
  void worker_ready();   // in a worker: ready, then blocks until the start
  void wait_ready(int workers);  // in the parent
  void open();           // in the parent: the start

 private:
  Pipe ready_, go_;
};

// Writes a line to a pipe / reads all lines a pipe delivers until EOF.
void write_line(int fd, const std::string& line);
std::string read_all(int fd);

}  // namespace host

#endif
