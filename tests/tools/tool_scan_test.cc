// tool_scan_test.cc - the tool's scanner of plain byte runs (the inner
// loop of dump): the vector and the table ways agree with the rule on
// every byte, at every length and offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tool.h"

namespace tvxtool {
namespace {

// The rule itself, one byte at a time.
bool ends_run(uint8_t b, Run kind) {
  switch (kind) {
    case Run::kEscaped: return b < 0x20 || b >= 0x7f || b == '\\';
    case Run::kQuoted: return b < 0x20 || b >= 0x7f || b == '\\' || b == '"';
    case Run::kJson: return b < 0x20 || b == 0x7f || b == '\\' || b == '"';
    default: return b >= 0x80;
  }
}

// (Inside a test `Run` names the test's own method.)
constexpr Run kKinds[] = {Run::kEscaped, Run::kQuoted, Run::kJson, Run::kAscii};

TEST(ToolScan, RunsEndAtTheFirstByteTheRuleNames) {
  std::mt19937 rng(7);
  for (const auto kind : kKinds) {
    for (int stop = 0; stop < 256; stop++) {
      for (size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 40u, 64u}) {
        // Plain bytes with one byte `stop` at a random place (or none).
        std::vector<uint8_t> bytes(length + 32, 'a');
        const size_t at = length ? rng() % (length + 1) : 0;
        if (at < length) bytes[at] = static_cast<uint8_t>(stop);
        const size_t expected = at < length && ends_run(static_cast<uint8_t>(stop), kind) ? at : length;
        SCOPED_TRACE("byte " + std::to_string(stop) + " at " + std::to_string(at) + " of " + std::to_string(length));
        EXPECT_EQ(plain_length(bytes.data(), length, kind), expected);
        EXPECT_EQ(plain_length_by_table(bytes.data(), length, kind), expected);
        for (size_t readable : {size_t{0}, bytes.size()}) {
          std::vector<char> out(length + 16, 'z');
          EXPECT_EQ(copy_run(out.data(), bytes.data(), length, kind, readable), expected);
          EXPECT_EQ(std::string(out.data(), expected), std::string(bytes.begin(), bytes.begin() + expected));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvxtool
