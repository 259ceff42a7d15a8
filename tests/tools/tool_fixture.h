// tool_fixture.h - what the tests of the `tarvex` tool share: a folder of
// their own, input files, runs of the tool with an expected exit code, and
// index files made by a host program (the library called directly), for
// contents the tool itself would refuse to write.
#ifndef TVX_TESTS_TOOLS_TOOL_FIXTURE_H
#define TVX_TESTS_TOOLS_TOOL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "tarvex.h"
#include "tools/tool_runner.h"

namespace tvx::test {

inline ::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" not in:\n" << text;
}

inline std::string describe(const std::vector<std::string>& args) {
  std::string s = "tarvex";
  for (const std::string& a : args) s += " " + a;
  return s;
}

class ToolTest : public ::testing::Test {
 protected:
  // A file with lines `text`, to be given as input.
  std::string input(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    write_file(path, text);
    return path;
  }
  // Runs the tool and expects `exit_code`.
  ToolRun expect_run(int exit_code, const std::vector<std::string>& args, const std::string& stdin_file = "") {
    ToolRun r = run_tool(args, stdin_file);
    EXPECT_EQ(r.exit_code, exit_code) << describe(args) << "\nstdout:\n" << r.out << "stderr:\n" << r.err;
    return r;
  }
  // dump --format tsv of one index.
  std::string dump_tsv(const std::string& file, int ndx) {
    return expect_run(0, {"dump", file, "--index", std::to_string(ndx), "--format", "tsv"}).out;
  }
  // A file made by a host program: created exclusively with `desc`, filled
  // by `fill(ControlBlock*)` through the library, closed.
  template <typename Fill>
  void host_file(const std::string& path, const TvxKeyDesc* desc, Fill fill, int order = TVX_ORDER_HOST) {
    ControlBlock cb;
    ASSERT_EQ(bcreate(&cb, path.c_str(), TVX_MODE_EXCLUSIVE, order, desc), 0);
    fill(&cb);
    ASSERT_EQ(mclose(&cb), 0);
  }
  // Writes `bytes` over the file at `offset`.
  static void patch(const std::string& path, size_t offset, const std::string& bytes) {
    std::string content = read_file(path);
    ASSERT_LE(offset + bytes.size(), content.size());
    content.replace(offset, bytes.size(), bytes);
    write_file(path, content);
  }

  TempDir dir_;
};

}  // namespace tvx::test

#endif  // TVX_TESTS_TOOLS_TOOL_FIXTURE_H
