// shared_bench_process.h - starting this program again as a second process
// and waiting for it (the benchmark's writer and readers).
#ifndef TVX_BENCH_SHARED_BENCH_PROCESS_H
#define TVX_BENCH_SHARED_BENCH_PROCESS_H

#include <string>
#include <vector>

namespace shared_bench {

class Process {
 public:
  // Starts the running program with `args` (no quotes in them).
  explicit Process(const std::vector<std::string>& args);
  Process(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool started() const { return started_; }
  // Waits for the process to end; its exit code (128 + signal when a
  // signal ended it), -1 when it never started.
  int wait();

 private:
  bool started_ = false;
  bool waited_ = false;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int pid_ = -1;
#endif
};

}  // namespace shared_bench

#endif  // TVX_BENCH_SHARED_BENCH_PROCESS_H
