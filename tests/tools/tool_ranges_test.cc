// tool_ranges_test.cc - key ranges of dump, get and count: --from, --to and
// --prefix, forwards and backwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

// Runs dump, get and count over key ranges of one small file of case-insensitive strings, which
// SetUp loads afresh for each test. Tests put a command line together, with dump() for the common
// case, and keys() runs it and reduces the TSV output to its keys in order. One table of ranges
// thus serves forward dumps, reverse dumps and counts. Number keys and raw bytes get files of
// their own.
class ToolRanges : public ToolTest {
 protected:
  void SetUp() override {
    // Case-insensitive keys; "Cherry" holds record values that sort
    // before 0 (the wrapped difference), which a search from (key, 0)
    // passes over.
    file_ = dir_.file("fruit.tvx");
    // As signed 32-bit differences from 0, 3000000000 is -1294967296 and 4000000000 is -294967296,
    // so the three cherry entries sort as 3000000000, 4000000000, 1.
    expect_run(0, {"load", file_, "--index", "1", "--key-type", "1", "--create"},
               input("fruit.tsv",
                     "apple\t1\nApricot\t2\nbanana\t3\nBlueberry\t4\nb\t5\nCherry\t3000000000\ncherry\t1\n"
                     "Cherry\t4000000000\ndate\t6\n"));
  }
  // The keys of a run, in the order given.
  std::string keys(const std::vector<std::string>& args) {
    // Exit code 0 is expected even when nothing matches: an empty range is no error for dump.
    std::string tsv = expect_run(0, args).out, out;
    for (size_t at = 0; at < tsv.size();) {
      // Each line must hold a tab and end in a newline, since the next line is taken to start at
      // nl + 1.
      const size_t tab = tsv.find('\t', at), nl = tsv.find('\n', at);
      out += (out.empty() ? "" : " ") + tsv.substr(at, tab - at);
      at = nl + 1;
    }
    return out;
  }
  std::vector<std::string> dump(std::vector<std::string> options) {
    std::vector<std::string> args = {"dump", file_, "--index", "1", "--format", "tsv"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  std::string file_;
};

TEST_F(ToolRanges, FromToAndPrefixBothWays) {
  // Both bounds are inclusive and take in every record value of the bound key, so --to cherry
  // keeps all three entries. A prefix and a bound narrow each other: of the "b" keys only
  // Blueberry is not below "bb". Bounds the wrong way round give an empty result, not an error.
  const struct {
    std::vector<std::string> options;
    std::string forwards;
  } cases[] = {
      {{}, "apple Apricot b banana Blueberry Cherry Cherry cherry date"},
      {{"--from", "b"}, "b banana Blueberry Cherry Cherry cherry date"},
      {{"--from", "BANANA", "--to", "cherry"}, "banana Blueberry Cherry Cherry cherry"},
      {{"--to", "Apricot"}, "apple Apricot"},
      {{"--from", "c", "--to", "czz"}, "Cherry Cherry cherry"},
      {{"--prefix", "B"}, "b banana Blueberry"},
      {{"--prefix", "ap"}, "apple Apricot"},
      {{"--prefix", "b", "--from", "bb"}, "Blueberry"},
      {{"--prefix", "cherry", "--to", "cherry"}, "Cherry Cherry cherry"},
      {{"--prefix", "zz"}, ""},
      {{"--from", "e"}, ""},
      {{"--from", "d", "--to", "c"}, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    EXPECT_EQ(keys(dump(c.options)), c.forwards);
    std::vector<std::string> reverse = c.options;
    reverse.push_back("--reverse");
    std::string backwards;
    // Takes words from the end: in "apple Apricot" the space is at 5, so "Apricot" is cut from 6,
    // then end becomes 5 and "apple" follows. This works because no key contains a space.
    for (size_t end = c.forwards.size(); end > 0;) {
      const size_t space = c.forwards.rfind(' ', end - 1);
      const size_t start = space == std::string::npos ? 0 : space + 1;
      backwards += (backwards.empty() ? "" : " ") + c.forwards.substr(start, end - start);
      end = space == std::string::npos ? 0 : space;
    }
    EXPECT_EQ(keys(dump(reverse)), backwards);
    std::vector<std::string> count = {"count", file_, "--index", "1"};
    count.insert(count.end(), c.options.begin(), c.options.end());
    // Keys are one more than the spaces between them, so "b banana Blueberry" gives 3; the empty
    // string needs its own case or it would count as 1.
    const size_t n = c.forwards.empty() ? 0 : std::count(c.forwards.begin(), c.forwards.end(), ' ') + 1;
    EXPECT_EQ(expect_run(0, count).out, std::to_string(n) + "\n");
  }
}

TEST_F(ToolRanges, GetFindsEveryEntryOfAKeyAndKeysOfARange) {
  // Record values 3000000000 and 4000000000 sort before 1.
  EXPECT_EQ(expect_run(0, {"get", file_, "--index", "1", "CHERRY", "--format", "tsv"}).out,
            "Cherry\t3000000000\t\nCherry\t4000000000\t\ncherry\t1\t\n");
  // The record value picks one entry of the key, shown in its stored spelling, not the one asked
  // for.
  EXPECT_EQ(expect_run(0, {"get", file_, "--index", "1", "cherry", "--rcval", "4000000000", "--format", "tsv"}).out,
            "Cherry\t4000000000\t\n");
  EXPECT_EQ(keys({"get", file_, "--index", "1", "--prefix", "a", "--format", "tsv"}), "apple Apricot");
  // Finding nothing is a failure for get, while dump and count exit with 0 on an empty range.
  ToolRun r = expect_run(1, {"get", file_, "--index", "1", "--from", "x"});
  EXPECT_TRUE(Contains(r.err, "index 1: the range: no entries (-1)"));
  // A prefix is for string keys; a range goes with no KEY.
  const std::string numbers = dir_.file("numbers.tvx");
  expect_run(0, {"load", numbers, "--index", "2", "--key-type", "5", "--create"}, input("n.tsv", "1\t1\n"));
  r = expect_run(2, {"dump", numbers, "--index", "2", "--prefix", "1"});
  EXPECT_TRUE(Contains(r.err, "--prefix needs string keys"));
  expect_run(2, {"get", file_, "--index", "1", "apple", "--from", "a"});
  expect_run(2, {"dump", file_, "--from", "a"});  // ranges need --index
  // Bounds are read by the key type of the index, so "ten" is refused before anything is counted.
  r = expect_run(2, {"count", numbers, "--index", "2", "--to", "ten"});
  EXPECT_TRUE(Contains(r.err, "--to: not a whole number"));
}

TEST_F(ToolRanges, PrefixesOfBytesBeyondAscii) {
  // Plain strings: a prefix whose bytes cannot grow (0xFF) still ends in
  // the right place.
  const std::string f = dir_.file("bytes.tvx");
  expect_run(0, {"load", f, "--index", "1", "--create"},
             input("bytes.tsv", "\\xff\\xff\t1\n\\xff\\x01\t2\n\\xfe\t3\nz\t4\n\\xff\t5\n"));
  // A reverse walk has to start at the end of the prefix range, here the last key of the index.
  // The bare \xff matches its own prefix and, being shortest, sorts first among the three.
  EXPECT_EQ(keys({"dump", f, "--index", "1", "--format", "tsv", "--prefix", "\\xff", "--reverse"}),
            "\\xff\\xff \\xff\\x01 \\xff");
  // This range must stop short of the \xff keys that follow directly.
  EXPECT_EQ(keys({"dump", f, "--index", "1", "--format", "tsv", "--prefix", "\\xfe"}), "\\xfe");
}

}  // namespace
}  // namespace tvx::test
