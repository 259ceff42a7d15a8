// make_corpus.cc - writes the fuzzing corpus (corpus.h): tvx_fuzz_corpus <dir>
#include <cstdio>
#include <filesystem>
#include <string>

#include "reliability/corpus.h"

// Turns the outcome of make_corpus into an exit status a build can test: 0 without errors, 1 with
// any error text, 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tvx_fuzz_corpus <dir>\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  std::string error;
  const auto seeds = tvx::test::rel::make_corpus(argv[1], &error);
  // Does not return yet, so the seed count is still printed after an error.
  if (!error.empty()) std::fprintf(stderr, "%s", error.c_str());
  std::printf("%u seed files in %s\n", static_cast<unsigned>(seeds.size()), argv[1]);
  return error.empty() ? 0 : 1;
}
