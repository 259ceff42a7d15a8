// child_main.cc - entry of `tvx_child`: runs the job named by argv[1] with
// the remaining arguments (see child.h).
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

std::vector<std::string> split_script_op(const std::string& op) {
  const size_t colon = op.find(':');
  const std::string name = op.substr(0, colon);
  if (colon != std::string::npos && (name == "touch" || name == "wait")) return {name, op.substr(colon + 1)};
  std::vector<std::string> w;
  std::stringstream in(op);
  for (std::string part; std::getline(in, part, ':');) w.push_back(part);
  return w;
}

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
