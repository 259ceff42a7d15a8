// host_proc.cc - see host_proc.h.
#include "host_proc.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace host {

// Both streams are flushed before the fork because the child gets a copy of their buffers; pending
// text would otherwise be printed by both processes.
pid_t fork_worker(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int rc = 1;
  try {
    rc = body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvx_host_bench worker: %s\n", e.what());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips exit handlers, static destructors and the stdio flush, so the state copied from
  // the parent is left alone and the flushes above have to come first.
  _exit(rc);
}

int wait_worker(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A worker ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Pipe::Pipe() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  rd = fds[0];
  wr = fds[1];
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

void Pipe::close_read() {
  if (rd >= 0) ::close(rd);
  rd = -1;
}

void Pipe::close_write() {
  if (wr >= 0) ::close(wr);
  wr = -1;
}

void StartGate::worker_ready() {
  ready_.close_read();
  // The worker has to drop its own copy of the write end, or its read below would never see end of
  // file.
  go_.close_write();
  const char c = 'r';
  if (write(ready_.wr, &c, 1) != 1) throw std::runtime_error("ready signal failed");
  ready_.close_write();
  char buf;
  while (read(go_.rd, &buf, 1) < 0 && errno == EINTR) {
  }
  go_.close_read();
}

void StartGate::wait_ready(int workers) {
  ready_.close_write();
  int seen = 0;
  char buf[64];
  while (seen < workers) {
    const ssize_t n = read(ready_.rd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("a worker ended before it was ready");
    // One read can gather the bytes of several workers, so bytes are counted, not calls.
    seen += static_cast<int>(n);
  }
}

void StartGate::open() {
  go_.close_read();
  go_.close_write();
}

void write_line(int fd, const std::string& line) {
  const std::string s = line + "\n";
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// End of file comes only when every copy of the write end is closed, so a caller that holds one
// has to close it first.
std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace host
