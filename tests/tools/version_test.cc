// version_test.cc - `tarvex --version`: the version the tool was built as,
// one line, exit status 0; `tarvex help` lists the option.
#include <gtest/gtest.h>

#include <string>

#include "tarvex.h"
#include "tools/tool_runner.h"

namespace tvx::test {
namespace {

TEST(ToolVersion, PrintsTheVersionOfTheBuild) {
  const ToolRun r = run_tool({"--version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("tarvex ") + TVX_VERSION_STRING + "\n");
  EXPECT_EQ(r.err, "");

  const ToolRun help = run_tool({"help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("  --version\n"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace tvx::test
