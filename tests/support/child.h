// child.h - jobs of the helper program `tvx_child`.
//
// Multi-process tests start `tvx_child <job> args...` as a second process
// (see process.h).  The program is built from child_main.cc and every
// tests/**/*_child.cc; each of those files registers its jobs:
//
//   #include "support/child.h"
//   TVX_CHILD_JOB(hold_lock) {      // int argc, char** argv: the arguments
//     ...                           // after the job name (argv[0] = first)
//     return 0;                     // the process's exit code
//   }
//
// Job names are global across all *_child.cc files: prefix them with the
// subsystem (env_hold_lock).  `tvx_child` exits 2 for an unknown job or a
// missing job name, and 0 at once for `--prepare-prefix` (run once before
// the Windows tests so that Wine makes its prefix outside any test).
// By convention jobs return 0 for "did what the test expects", 1 for "the
// operation was refused" and 3 or more for their own failure reports.
#ifndef TVX_TESTS_SUPPORT_CHILD_H
#define TVX_TESTS_SUPPORT_CHILD_H

#include <string>
#include <vector>

namespace tvx::test {

// The words of a script op of the jobs that run scripts: words joined by
// ':'; a path (ops "touch" and "wait") is one word whatever it holds (a
// Windows path has a ':' of its own).
std::vector<std::string> split_script_op(const std::string& op);

using ChildJob = int (*)(int argc, char** argv);

// Registers `job` under `name` (used by TVX_CHILD_JOB at static init).
struct ChildJobRegistrar {
  ChildJobRegistrar(const char* name, ChildJob job);
};

}  // namespace tvx::test

#define TVX_CHILD_JOB(name)                                                                     \
  static int tvx_child_job_##name(int argc, char** argv);                                       \
  static const ::tvx::test::ChildJobRegistrar tvx_child_registrar_##name(#name,                 \
                                                                        tvx_child_job_##name); \
  static int tvx_child_job_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)

#endif  // TVX_TESTS_SUPPORT_CHILD_H
