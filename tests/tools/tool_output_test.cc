// tool_output_test.cc - what the tool prints: JSON, UTF-8 text, the quiet
// end when the reader of a pipe goes away, and the messages a new user
// meets first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

// Every test loads a small index through the tool itself, runs other commands on it and compares
// exit code, stdout and stderr with fixed text. Code 0 stands for success, 1 for a file that
// cannot be used and 2 for a bad argument. Most runs go through expect_run, which records a wrong
// exit code and carries on, so one run can show several mismatches. The in-use test adds a second
// process and keeps in step with it through marker files in the test's folder.
TEST_F(ToolTest, JsonLinesOfEntriesAndOfTheFile) {
  const std::string f = dir_.file("j.tvx");
  // The doubled backslashes reach the tool as TSV escapes, so the loader makes the tab, the
  // newline and the three raw bytes. The literal is split before "e" because C++ would otherwise
  // read that letter as part of the hex escape.
  expect_run(0, {"load", f, "--index", "1", "--create"},
             input("s.tsv", "Gr\xc3\xbc\xc3\x9f" "e\t1\tsag \"hallo\"\\t\\n\nraw\t2\t\\xff\\x00\\x01\n"));
  // Data that is not valid UTF-8 cannot be a JSON string, so the second entry has data_hex in
  // place of data.
  EXPECT_EQ(expect_run(0, {"dump", f, "--format", "json"}).out,
            "{\"index\":1,\"key\":\"Gr\xc3\xbc\xc3\x9f" "e\",\"rcval\":1,\"data\":\"sag \\\"hallo\\\"\\t\\n\"}\n"
            "{\"index\":1,\"key\":\"raw\",\"rcval\":2,\"data_hex\":\"ff0001\"}\n");
  const std::string d = dir_.file("d.tvx");
  expect_run(0, {"load", d, "--index", "2", "--key-type", "7", "--create"}, input("d.tsv", "-inf\t3\t\n2.5\t4\tx\n"));
  // JSON has no number for infinity, so -inf comes out as a string while 2.5 stays a number.
  EXPECT_EQ(expect_run(0, {"dump", d, "--index", "2", "--format", "json"}).out,
            "{\"index\":2,\"key\":\"-inf\",\"rcval\":3,\"data\":\"\"}\n"
            "{\"index\":2,\"key\":2.5,\"rcval\":4,\"data\":\"x\"}\n");
  EXPECT_EQ(expect_run(0, {"get", d, "--index", "2", "2.5", "--format", "json"}).out,
            "{\"index\":2,\"key\":2.5,\"rcval\":4,\"data\":\"x\"}\n");
  const std::string info = expect_run(0, {"info", d, "--format", "json"}).out;
  // A single newline means the whole report is one line, which a line-by-line JSON reader can
  // take.
  EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 1) << info;
  EXPECT_TRUE(Contains(info, "\"byte_order\":\"host\""));
  EXPECT_TRUE(Contains(info, "{\"index\":2,\"key_type\":7,\"key_type_name\":\"64-bit float\",\"tree\":0,"
                             "\"empty\":false,\"error\":0}"));
  EXPECT_TRUE(Contains(info, "\"write_marker\":false"));
  const std::string stat = expect_run(0, {"stat", f, "--format", "json"}).out;
  // Two short entries fit in one leaf, so the root is that leaf and the height is 1.
  EXPECT_TRUE(Contains(stat, "\"trees\":[{\"tree\":0,\"root\":0,\"height\":1,\"levels\":[{\"level\":0,\"nodes\":1,"));
  EXPECT_TRUE(Contains(stat, "{\"index\":1,\"entries\":2,\"fragments\":2,"));
  expect_run(2, {"dump", f, "--format", "xml"});
  expect_run(2, {"info", f, "--format", "tsv"});
}

TEST_F(ToolTest, TextShowsValidUtf8AsItIsAndEscapesTheRest) {
  const std::string f = dir_.file("u.tvx");
  // The byte c3 opens a two-byte sequence that the end of the line cuts short. The pair c2 85 is
  // well formed but encodes a control character, so it has to be escaped as well.
  expect_run(0, {"load", f, "--index", "1", "--create"},
             input("u.tsv", "\xe6\x9d\xb1\xe4\xba\xac\t1\tna\xc3\xafve \xe2\x82\xac\nbad\t2\tcaf\xc3\n"
                            "c1\t3\t\xc2\x85x\n"));
  // Keys come in byte order: "b", then "c", then the key that starts with e6.
  EXPECT_EQ(expect_run(0, {"dump", f}).out,
            "index 1  key \"bad\"  rcval 2  data \"caf\\xc3\"\n"
            "index 1  key \"c1\"  rcval 3  data \"\\xc2\\x85x\"\n"
            "index 1  key \"\xe6\x9d\xb1\xe4\xba\xac\"  rcval 1  data \"na\xc3\xafve \xe2\x82\xac\"\n");
  // TSV stays plain ASCII.
  EXPECT_EQ(dump_tsv(f, 1),
            "bad\t2\tcaf\\xc3\nc1\t3\t\\xc2\\x85x\n\\xe6\\x9d\\xb1\\xe4\\xba\\xac\t1\tna\\xc3\\xafve \\xe2\\x82\\xac\n");
}

TEST_F(ToolTest, AClosedPipeEndsTheDumpQuietly) {
  const std::string f = dir_.file("p.tvx");
  std::string lines;
  // The lines add up to about 218 KB, more than a usual 64 KB pipe buffer, so a dump cannot fit in
  // the pipe and end without noticing that the reader is gone.
  for (int i = 0; i < 5000; i++) lines += "key" + std::to_string(i) + "\t" + std::to_string(i) + "\t" + std::string(30, 'x') + "\n";
  expect_run(0, {"load", f, "--index", "1", "--create"}, input("p.tsv", lines));
  for (const char* format : {"text", "tsv", "json"}) {
    // expect_run cannot ask for a closed pipe, and the expected exit code depends on the platform,
    // so the run is made and checked here.
    const ToolRun r = run_tool_with({"dump", f, "--index", "1", "--format", format}, "", true, kWaitMs);
#if defined(_WIN32)
    EXPECT_EQ(r.exit_code, 1) << format;
#else
    EXPECT_EQ(r.exit_code, 128 + 13) << format;  // SIGPIPE, as for any program in a pipe
#endif
    EXPECT_EQ(r.err, "") << format;
  }
}

TEST_F(ToolTest, AFileThatAnotherProcessHoldsIsInUse) {
  const std::string f = dir_.file("held.tvx");
  expect_run(0, {"load", f, "--index", "1", "--create"}, input("one.tsv", "k\t1\t\n"));
  {
    ChildProcess holder({"tool_hold_open", f, dir_.file("held1"), dir_.file("release1"), "E"});
    // Without this wait the tool could open the file before the holder does, and the runs below
    // would succeed.
    ASSERT_TRUE(wait_for_file(dir_.file("held1")));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", f}, {"info", f}, {"load", f, "--index", "1"}}) {
      const ToolRun r = expect_run(1, args, input("more.tsv", "m\t2\t\n"));
      EXPECT_TRUE(Contains(r.err, "held.tvx: in use by another process (-1)")) << describe(args);
    }
    // The holder returns 0 only if it saw the release file and closed cleanly. It must be gone
    // before the next holder starts, or that one could not open the file.
    touch(dir_.file("release1"));
    EXPECT_EQ(holder.wait(), 0);
  }
  // Shared with another program: readers and shared writers go on, an
  // exclusive load is refused.
  ChildProcess holder({"tool_hold_open", f, dir_.file("held2"), dir_.file("release2")});
  // The second round needs marker names of its own: held1 and release1 still exist, so waiting for
  // them would return at once.
  ASSERT_TRUE(wait_for_file(dir_.file("held2")));
  const ToolRun r = expect_run(1, {"load", f, "--index", "1", "--exclusive"}, input("x.tsv", "x\t3\t\n"));
  EXPECT_TRUE(Contains(r.err, "in use by another process (-1)"));
  // Only "k" is there, so the refused loads added neither "m" nor "x", and reading works while the
  // holder still has the file open.
  EXPECT_EQ(dump_tsv(f, 1), "k\t1\t\n");
  touch(dir_.file("release2"));
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(ToolTest, ACutOffFileIsShorterThanItsHeaderSays) {
  const std::string f = dir_.file("cut.tvx");
  std::string lines;
  for (int i = 0; i < 2000; i++) lines += "key" + std::to_string(10000 + i) + "\t" + std::to_string(i) + "\t" + std::string(60, 'v') + "\n";
  expect_run(0, {"load", f, "--index", "1", "--create"}, input("big.tsv", lines));
  const auto size = std::filesystem::file_size(f);
  // Cutting the end off leaves the header in place, still giving the old size, which is what the
  // tool compares with the real one.
  std::filesystem::resize_file(f, size / 2);
  // Even a search for the lowest key and a load with no input lines are refused.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", f}, {"count", f, "--index", "1"},
                                               {"get", f, "--index", "1", "key10000"}, {"load", f, "--index", "1"}}) {
    const ToolRun r = expect_run(1, args, input("none.tsv", ""));
    EXPECT_TRUE(Contains(r.err, "the file is shorter than its header says: " + std::to_string(size / 2) + " bytes"))
        << describe(args);
  }
  // Unlike the commands above, info still prints its report, marks the damage in it and then exits
  // with 1.
  const ToolRun r = expect_run(1, {"info", f});
  EXPECT_TRUE(Contains(r.out, "CUT OFF"));
  EXPECT_TRUE(Contains(r.err, "shorter than its header says"));
}

TEST_F(ToolTest, EveryBadArgumentExitsWith2) {
  const std::string f = dir_.file("a.tvx");
  expect_run(0, {"load", f, "--index", "1", "--key-type", "5", "--create"}, input("a.tsv", "1\t1\t\n"));
  // The index has whole-number keys, which is why "one", "1.5" and "x" are bad arguments here;
  // string keys would take them.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"dump", f, "--index", "1", "--index", "2"}, "option --index is given twice"},
      {{"dump", f, "--reverse", "--reverse"}, "option --reverse is given twice"},
      {{"dump", f, "--frobnicate"}, "unknown option --frobnicate"},
      {{"get", f, "--index", "1", "one"}, "not a whole number"},
      {{"del", f, "--index", "1", "1.5"}, "not a whole number"},
      {{"count", f, "--index", "1", "--from", "x"}, "--from: not a whole number"},
      {{"load", f, "--index", "1", "--exclusive=yes"}, "option --exclusive takes no value"},
  };
  for (const auto& c : cases) {
    const ToolRun r = expect_run(2, c.args, input("none.tsv", ""));
    EXPECT_TRUE(Contains(r.err, c.message)) << describe(c.args);
    EXPECT_TRUE(Contains(r.err, "usage: tarvex")) << describe(c.args);
  }
  // The refused del and load left the single entry as it was.
  EXPECT_EQ(dump_tsv(f, 1), "1\t1\t\n");
}

}  // namespace
}  // namespace tvx::test
