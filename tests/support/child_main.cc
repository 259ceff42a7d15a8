// child_main.cc - entry of `tvx_child`: runs the job named by argv[1] with
// the remaining arguments (see child.h).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "support/child.h"

namespace tvx::test {
namespace {

// Built on first use: registrars in other files run at static init in
// any order.
std::map<std::string, ChildJob>& jobs() {
  static std::map<std::string, ChildJob> table;
  return table;
}

}  // namespace

ChildJobRegistrar::ChildJobRegistrar(const char* name, ChildJob job) { jobs()[name] = job; }

}  // namespace tvx::test

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--prepare-prefix") == 0) return 0;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tvx_child <job> [args...]\n");
    return 2;
  }
  auto it = tvx::test::jobs().find(argv[1]);
  if (it == tvx::test::jobs().end()) {
    std::fprintf(stderr, "tvx_child: unknown job '%s'\n", argv[1]);
    return 2;
  }
  return it->second(argc - 2, argv + 2);
}
