// tool_test.cc - the `tarvex` command-line tool, run as a user runs it: a
// process of its own, arguments, standard input and output through files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "tarvex.h"
#include "tarvex_messages.h"
#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

// ---- the message table ------------------------------------------------------

TEST(ToolMessages, EveryFailureCodeOfThePublicHeaderHasAMessageOfItsOwn) {
  // Three steps up lead from tests/tools/tool_test.cc through tests/tools and tests to the top
  // folder. The path is the one seen at compile time, so the test is skipped when the sources are
  // not there at run time.
  const std::filesystem::path header =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "include" / "tarvex.h";
  std::ifstream in(header);
  if (!in) GTEST_SKIP() << "the public header is not readable here: " << header;
  std::stringstream text;
  text << in.rdbuf();
  const std::string src = text.str();
  // Only definitions written as a TVX_E_ name with a negative number in parentheses match. The
  // second group keeps the minus sign, so stoi gives the code itself.
  const std::regex define(R"(#define\s+(TVX_E_\w+)\s+\((-\d+)\))");
  std::set<std::string> messages;
  int codes = 0;
  for (auto it = std::sregex_iterator(src.begin(), src.end(), define); it != std::sregex_iterator(); ++it) {
    const int code = std::stoi((*it)[2].str());
    const std::string message = tvx_message(code);
    // 12345 stands for a code without an entry, so getting its text back means the table lacks
    // this one. As message is a std::string, the texts are compared and not the pointers.
    EXPECT_NE(message, tvx_message(12345)) << (*it)[1] << " has no message";
    EXPECT_TRUE(messages.insert(message).second) << (*it)[1] << " shares its message: " << message;
    codes++;
  }
  // Without a lower bound, a pattern that matched nothing would leave the loop empty and the test
  // would pass.
  EXPECT_GT(codes, 40) << "the header's codes were not found";
  EXPECT_STREQ(tvx_message(TVX_E_NOTINDEX), "not an index file");
  EXPECT_STREQ(tvx_message(TVX_E_MARKER), "file is left in the middle of a write");
  EXPECT_STREQ(tvx_message(TVX_OK), "success");
  EXPECT_STREQ(tvx_message(-207), tvx_message(-201));
}

// ---- failures and arguments ------------------------------------------------------

// Every command, with what it needs besides the file.
const std::vector<std::vector<std::string>> kCommandsOnFile = {
    {"info"}, {"stat"}, {"dump"}, {"get", "--index", "1", "k"}, {"del", "--index", "1", "k"}, {"load", "--index", "1"},
};

TEST_F(ToolTest, AMissingFileIsNamedByEveryCommandAndNotCreated) {
  const std::string missing = dir_.file("missing.tvx");
  const std::string empty = input("empty.tsv", "");
  for (std::vector<std::string> args : kCommandsOnFile) {
    // The file name goes right after the command, giving for example get, FILE, --index, 1, k. The
    // loop takes each argument list by value, so the shared table stays as it is for the next
    // test.
    args.insert(args.begin() + 1, missing);
    const ToolRun r = expect_run(1, args, empty);
    EXPECT_TRUE(Contains(r.err, "missing.tvx: no such file (-1)")) << describe(args);
    // load is among the commands and runs here without --create, so it too must fail rather than
    // start a new file.
    EXPECT_FALSE(file_exists(missing)) << describe(args);
  }
}

TEST_F(ToolTest, AFileThatIsNoIndexFileIsNamedByEveryCommandAndLeftAlone) {
  const std::string junk = input("junk.tvx", std::string(4096, 'x'));
  const std::string empty = input("empty.tsv", "");
  for (std::vector<std::string> args : kCommandsOnFile) {
    args.insert(args.begin() + 1, junk);
    const ToolRun r = expect_run(1, args, empty);
    EXPECT_TRUE(Contains(r.err, "junk.tvx: not an index file (-5)")) << describe(args);
  }
  // del and load open files for writing, so the content is compared whole to show that not one
  // byte changed.
  EXPECT_EQ(read_file(junk), std::string(4096, 'x'));
}

TEST_F(ToolTest, BadArgumentsPrintTheUsage) {
  const std::string f = dir_.file("a.tvx");
  // The file named here never exists. A case that got as far as opening it would end with 1, as a
  // missing file does, so an exit code of 2 shows that the arguments alone were turned down.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", f},
      {"dump"},
      {"dump", f, "--format", "xml"},
      {"dump", f, "--format", "tsv"},  // tsv needs --index
      {"dump", f, "--bogus"},
      {"dump", f, "--index"},
      {"get", f, "key"},
      {"get", f, "--index", "0", "key"},
      {"load", f, "--index", "46"},  // the library's own indexes
      {"load", f, "--index", "1", "--key-type", "8"},
      {"del", f, "--index", "1", "key", "--rcval", "-1"},
      {"info", f, f},
  };
  for (const auto& args : cases) {
    const ToolRun r = expect_run(2, args);
    EXPECT_TRUE(Contains(r.err, "usage: tarvex")) << describe(args);
    EXPECT_TRUE(r.out.empty()) << describe(args);
  }
  EXPECT_FALSE(file_exists(f));
  // Usage that was asked for is a result: it goes to standard output with exit code 0, whereas
  // after an error it goes to standard error and standard output stays empty.
  const ToolRun help = expect_run(0, {"help"});
  EXPECT_TRUE(Contains(help.out, "\\xHH"));
}

// ---- create, load, dump, get, delete ---------------------------------------------

TEST_F(ToolTest, CreateLoadGetDeleteAndDump) {
  const std::string f = dir_.file("contacts.tvx");
  // Case-insensitive keys; a raw tab inside data is escaped, a raw high
  // byte is taken as it is, a CR LF line end is a line end.
  const std::string lines =
      "Berlin\t3\tcapital\r\n"
      "bonn\t1\n"
      "\n"
      "Aachen\t2\tdom\\tand\\nmore \\\\ \xc3\xa9\n";
  ToolRun r = expect_run(0, {"load", f, "--index", "1", "--key-type", "1", "--create", input("in.tsv", lines)});
  // Four lines give three entries, because the empty line is skipped. The bonn line has no data
  // field and comes back from dump with an empty one.
  EXPECT_TRUE(Contains(r.out, "added 3 entries to index 1"));
  EXPECT_TRUE(r.err.empty()) << "no progress bar when stderr is not a terminal: " << r.err;
  // The bytes are kept here so that they can be compared after the dump, get, info and stat runs
  // below.
  const std::string loaded = read_file(f);

  EXPECT_EQ(dump_tsv(f, 1),
            "Aachen\t2\tdom\\tand\\nmore \\\\ \\xc3\\xa9\n"
            "Berlin\t3\tcapital\n"
            "bonn\t1\t\n");
  EXPECT_EQ(expect_run(0, {"dump", f, "--index", "1", "--reverse", "--format", "tsv"}).out,
            "bonn\t1\t\nBerlin\t3\tcapital\nAachen\t2\tdom\\tand\\nmore \\\\ \\xc3\\xa9\n");

  // The key is found in any case but printed as it was stored.
  r = expect_run(0, {"get", f, "--index", "1", "BERLIN"});
  EXPECT_EQ(r.out, "index 1  key \"Berlin\"  rcval 3  data \"capital\"\n");
  r = expect_run(0, {"get", f, "--index", "1", "aachen", "--rcval", "2", "--format", "tsv"});
  EXPECT_EQ(r.out, "Aachen\t2\tdom\\tand\\nmore \\\\ \\xc3\\xa9\n");
  r = expect_run(1, {"get", f, "--index", "1", "aachen", "--rcval", "7"});
  EXPECT_TRUE(Contains(r.err, "key \"aachen\" rcval 7: no such entry (-1)"));
  expect_run(0, {"info", f});
  expect_run(0, {"stat", f});
  EXPECT_EQ(read_file(f), loaded) << "reading commands write nothing";

  // More lines into the existing file, from standard input; --unique
  // refuses a key the index holds and names the line.
  r = expect_run(0, {"load", f, "--index", "1"}, input("more.tsv", "Cottbus\t4\tnew\nberlin\t5\tagain\n"));
  // Without --unique, "berlin" is accepted beside "Berlin" as a duplicate with its own record
  // value. No key type is given, since the index already has one.
  EXPECT_TRUE(Contains(r.out, "added 2 entries"));
  r = expect_run(1, {"load", f, "--index", "1", "--unique"}, input("dup.tsv", "Dresden\t6\t\nAACHEN\t9\t\n"));
  EXPECT_TRUE(Contains(r.err, "line 2: the index holds this key already (-1)"));
  EXPECT_TRUE(Contains(r.out, "added 1 entry"));
  // The index was made with key type 1, so asking for type 0 fails even though the input has no
  // lines.
  r = expect_run(1, {"load", f, "--index", "1", "--key-type", "0"}, input("none.tsv", ""));
  EXPECT_TRUE(Contains(r.err, "(-35)"));

  // Both Berlin entries go without --rcval; a second delete finds nothing.
  r = expect_run(0, {"del", f, "--index", "1", "berlin"});
  EXPECT_EQ(r.out, "deleted 2 entries from index 1\n");
  r = expect_run(1, {"del", f, "--index", "1", "berlin"});
  EXPECT_TRUE(Contains(r.err, "no such entry (-1)"));
  r = expect_run(0, {"del", f, "--index", "1", "Aachen", "--rcval", "2"});
  EXPECT_EQ(r.out, "deleted 1 entry from index 1\n");

  // Six entries less the two Berlins and Aachen leave three. That bonn comes before Cottbus shows
  // the case-insensitive order, as by byte value 'b' (0x62) would follow 'C' (0x43).
  EXPECT_EQ(dump_tsv(f, 1), "bonn\t1\t\nCottbus\t4\tnew\nDresden\t6\t\n");
  // Without --index the dump covers the indexes in the file, and the text form leaves out the data
  // part when it is empty.
  r = expect_run(0, {"dump", f});
  EXPECT_EQ(r.out,
            "index 1  key \"bonn\"  rcval 1\n"
            "index 1  key \"Cottbus\"  rcval 4  data \"new\"\n"
            "index 1  key \"Dresden\"  rcval 6\n");
}

TEST_F(ToolTest, BadInputLinesAreNamedAndStopTheLoad) {
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"12\tx\tdata", "the record value is not a number"},
      {"12\t1\tdata\textra", "more than three fields"},
      {"12\t1\tbad \\q escape", "unknown escape \\q"},
      {"70000\t1\t", "not a whole number"},
      {"\\x41\t1\t", "not a whole number"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string f = dir_.file("n" + std::to_string(++n) + ".tvx");
    const ToolRun r = expect_run(1, {"load", f, "--index", "2", "--key-type", "4", "--create"},
                                 input("bad.tsv", "1\t1\t\n" + c.line + "\n3\t3\t\n"));
    EXPECT_TRUE(Contains(r.err, "line 2: " + c.message)) << c.line;
    EXPECT_TRUE(Contains(r.out, "added 1 entry")) << c.line;
    EXPECT_EQ(dump_tsv(f, 2), "1\t1\t\n") << c.line;
  }
}

// ---- TSV round trip ------------------------------------------------------------------

// Data holding every byte value, in the one escaped form that dump writes.
std::string every_byte_escaped() {
  std::string s;
  const char* hex = "0123456789abcdef";
  for (int b = 0; b < 256; b++) {
    // The backslash is tested first because it lies inside the printable range and would otherwise
    // be copied bare. Tab, LF and CR likewise come before the \x form: 0x09 must become \t and not
    // \x09, while 0xe9 becomes \xe9. The result has 734 characters: 94 plain, 4 escapes of two and
    // 158 of four.
    if (b == '\\') s += "\\\\";
    else if (b == '\t') s += "\\t";
    else if (b == '\n') s += "\\n";
    else if (b == '\r') s += "\\r";
    else if (b >= 0x20 && b < 0x7f) s += static_cast<char>(b);
    else s += std::string("\\x") + hex[b >> 4] + hex[b & 15];
  }
  return s;
}

TEST_F(ToolTest, DumpPrintsExactlyTheLinesThatLoadReadsForEveryKeyType) {
  // Keys in the order of their key type, so that the dump gives the input
  // back line for line.
  const struct {
    // The keys must already be spelled the way dump writes them, because the output is compared
    // with the input as text.
    int type;
    std::vector<std::string> keys;
  } cases[] = {
      {TVX_KEY_STRING, {"", "Zebra", "back\\\\slash", "plain", "with\\ttab and \\n", "\\xff\\x01high"}},
      {TVX_KEY_ISTRING, {"apple", "Back\\\\slash", "WITH\\ttab", "\\xe9t\\xe9"}},
      {TVX_KEY_COUNTED, {"", "\\x00zero", "\\x00zero\\x00", "a"}},
      {TVX_KEY_SHORT, {"-32768", "-1", "0", "32767"}},
      // (32-bit keys less than 2^31 apart: wider ones wrap around in the order)
      {TVX_KEY_LONG, {"-1000000000", "-5", "7", "1000000000"}},
      {TVX_KEY_DOUBLE, {"-inf", "-1.5", "0.25", "1024", "inf"}},
      {TVX_KEY_USHORT, {"0", "1", "65535"}},
      {TVX_KEY_BYTES6, {"\\x00\\x01\\x02\\x03\\x04\\x05", "abcdef"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key type " + std::to_string(c.type));
    std::string lines;
    // The record values start above 2147483647, the largest signed 32-bit number, so a tool that
    // treated them as signed would print them wrongly. They rise by one per key.
    uint32_t rcval = 4000000000u;
    for (const std::string& k : c.keys) lines += k + "\t" + std::to_string(rcval++) + "\t" + every_byte_escaped() + "\n";
    const std::string type = std::to_string(c.type);
    const std::string first = dir_.file("first" + type + ".tvx"), second = dir_.file("second" + type + ".tvx");
    expect_run(0, {"load", first, "--index", "7", "--key-type", type, "--create", input("in" + type, lines)});
    const std::string dumped = dump_tsv(first, 7);
    EXPECT_EQ(dumped, lines);
    // The first load took its file as an argument; this one reads the dump from standard input, so
    // both ways in are covered and the dump is shown to be valid input.
    expect_run(0, {"load", second, "--index", "7", "--key-type", type, "--create"}, input("again" + type, dumped));
    EXPECT_EQ(dump_tsv(second, 7), dumped);
  }
}

// A file made by a host: byte order reversed, a 32-bit key index and a
// compound key index, whose segment table only the host knows.
TEST_F(ToolTest, KeysOfAFileInReversedByteOrderAndCompoundKeysAreShownAsTheHostStoredThem) {
  const std::string f = dir_.file("host.tvx");
  static const TvxSegment segments[] = {{TVX_KEY_STRING, 0, 0, 0, {}}, {TVX_KEY_SHORT, 1, 0, 0, {}},
                                        {TVX_KEY_END_SEGMENTS, 0, 0, 0, {}}};
  const TvxKeyDesc desc[] = {{1, TVX_KEY_LONG, nullptr}, {2, TVX_KEY_COMPOUND, segments}, {0, 0, nullptr}};
  {
    ControlBlock cb;
    ASSERT_EQ(bcreate(&cb, f.c_str(), TVX_MODE_EXCLUSIVE, TVX_ORDER_REVERSED, desc), 0);
    // The record value is the key plus 10, so each dumped line can be checked by itself: -3 goes
    // with 7 and 70000 with 70010. The keys are added out of order, and the dump must sort them by
    // value.
    for (int32_t k : {70000, -3, 256}) {
      cb.keyorder = 1;
      ASSERT_EQ(cdupadd(&cb, 1, &k, static_cast<uint32_t>(k + 10), "v", 1), 0) << k;
    }
    // The leading 5 counts the bytes after it: two letters, the ending zero and the two bytes of
    // the number, given here low byte first. In the dump below the length is gone and the number
    // reads 12 34, high byte first, as the file's order has it.
    uint8_t compound[] = {5, 'a', 'b', 0, 0x34, 0x12};  // length, "ab", 0x1234
    cb.keyorder = 1;
    ASSERT_EQ(cdupadd(&cb, 2, compound, 9, nullptr, 0), 0);
    ASSERT_EQ(mclose(&cb), 0);
  }
  EXPECT_EQ(dump_tsv(f, 1), "-3\t7\tv\n256\t266\tv\n70000\t70010\tv\n");
  EXPECT_EQ(expect_run(0, {"get", f, "--index", "1", "256"}).out, "index 1  key 256  rcval 266  data \"v\"\n");
  expect_run(0, {"load", f, "--index", "1"}, input("more.tsv", "1000\t1\t\n"));
  // The key 1000 written by the tool must land between 256 and 70000. Stored in the host's byte
  // order it would be read as a different number and sort elsewhere.
  EXPECT_EQ(dump_tsv(f, 1), "-3\t7\tv\n256\t266\tv\n1000\t1\t\n70000\t70010\tv\n");
  // The segments stay as stored: in the file's byte order.
  EXPECT_EQ(expect_run(0, {"dump", f, "--index", "2"}).out, "index 2  key x'6162001234'  rcval 9\n");
  const ToolRun r = expect_run(2, {"get", f, "--index", "2", "ab"});
  EXPECT_TRUE(Contains(r.err, "keys of type 8 (compound) cannot be given as text"));
  EXPECT_TRUE(Contains(expect_run(0, {"info", f}).out, "reversed: not the host's (bytes 00 00 00 01)"));
}

// ---- info and stat ---------------------------------------------------------------------

TEST_F(ToolTest, InfoAndStatOfAnEmptyFile) {
  const std::string f = dir_.file("empty.tvx");
  ToolRun r = expect_run(0, {"load", f, "--index", "3", "--key-type", "5", "--create"}, input("none.tsv", ""));
  EXPECT_TRUE(Contains(r.out, "added 0 entries"));
  r = expect_run(0, {"info", f});
  EXPECT_TRUE(Contains(r.out, "byte order        the host's (bytes 01 00 00 00)"));
  // 1024 bytes ahead of the nodes plus 3 times 2048 make 7168.
  EXPECT_TRUE(Contains(r.out, "size              7168 bytes, 3 nodes of 2048 bytes"));
  EXPECT_TRUE(Contains(r.out, "trees             tree 0: root node 0, height 1"));
  EXPECT_TRUE(Contains(r.out, "indexes           3   key type 5 (32-bit integer), tree 0, empty"));
  EXPECT_TRUE(Contains(r.out, "write marker      clear"));
  r = expect_run(0, {"stat", f});
  EXPECT_TRUE(Contains(r.out, "tree 0 (root node 0, height 1)"));
  EXPECT_TRUE(Contains(r.out, "      0        1      0%\n"));
  EXPECT_TRUE(Contains(r.out, "(no entries)"));
  // An index without entries is no error for dump, which prints nothing and exits with 0.
  EXPECT_TRUE(expect_run(0, {"dump", f}).out.empty());
}

TEST_F(ToolTest, StatCountsNodesAndEntriesPerIndex) {
  const std::string f = dir_.file("big.tvx");
  std::string lines;
  // The 3000 keys are all distinct and of equal length. Their data alone comes to 120000 bytes,
  // far more than one node holds, so the tree must grow past a single leaf; the height of 2
  // checked below rests on this.
  for (int i = 0; i < 3000; i++) lines += "key" + std::to_string(100000 + i) + "\t" + std::to_string(i) + "\t" + std::string(40, 'd') + "\n";
  expect_run(0, {"load", f, "--index", "1", "--create"}, input("big.tsv", lines));
  // Index 2 does not exist yet and no key type is given, so it gets type 0, string, as the info
  // output confirms.
  expect_run(0, {"load", f, "--index", "2"}, input("small.tsv", "a\t1\t\nb\t2\t\n"));
  const ToolRun r = expect_run(0, {"stat", f});
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +1 +3000 +3000 +\d)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +2 +2 +2 +\d)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(tree 0 \(root node \d+, height 2\))"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +0- 9% +\d+ \|)"))) << r.out;  // a fill histogram
  const ToolRun info = expect_run(0, {"info", f});
  EXPECT_TRUE(Contains(info.out, "height 2"));
  EXPECT_TRUE(Contains(info.out, "2   key type 0 (string), tree 0\n"));
}

// ---- sharing ---------------------------------------------------------------------------------

TEST_F(ToolTest, AFileLeftInTheMiddleOfAWriteIsRefusedButDescribed) {
  const std::string f = dir_.file("marked.tvx");
  expect_run(0, {"load", f, "--index", "1", "--create"}, input("one.tsv", "k\t1\tv\n"));
  {
    // Opening for both reading and writing keeps the existing content, where writing alone would
    // empty the file. Offset 1010 lies in the 1024 bytes ahead of the nodes, so the entries
    // themselves are untouched.
    std::fstream file(f, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1010);
    const char marker[2] = {'\xBD', '\x33'};  // 0x33BD in the host's (little-endian) order
    file.write(marker, 2);
  }
  // The first element spells out its type because the type of the whole list is deduced from it.
  // Reading commands are refused just as del is.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", f}, {"get", f, "--index", "1", "k"}, {"del", f, "--index", "1", "k"}}) {
    const ToolRun r = expect_run(1, args);
    EXPECT_TRUE(Contains(r.err, "file is left in the middle of a write (-40)")) << describe(args);
  }
  // info still has to work on such a file, as it is what shows that the marker is set.
  const ToolRun r = expect_run(0, {"info", f});
  EXPECT_TRUE(Contains(r.out, "write marker      SET"));
}

TEST_F(ToolTest, ReadsAndWritesAFileThatAnotherProgramHasOpen) {
  const std::string f = dir_.file("shared.tvx");
  expect_run(0, {"load", f, "--index", "1", "--create"}, input("one.tsv", "first\t1\t\n"));
  ChildProcess holder({"tool_hold_open", f, dir_.file("held"), dir_.file("release")});
  // Going on before the other process has the file open would test nothing about sharing, so the
  // test stops here if the sign does not come.
  ASSERT_TRUE(wait_for_file(dir_.file("held")));
  EXPECT_EQ(dump_tsv(f, 1), "first\t1\t\n");
  expect_run(0, {"load", f, "--index", "1"}, input("two.tsv", "second\t2\t\n"));
  expect_run(0, {"info", f});
  expect_run(0, {"stat", f});
  touch(dir_.file("release"));
  EXPECT_EQ(holder.wait(), 0);
  // Dumping again after the holder has closed the file shows that its close did not undo the entry
  // added meanwhile.
  EXPECT_EQ(dump_tsv(f, 1), "first\t1\t\nsecond\t2\t\n");
}

}  // namespace
}  // namespace tvx::test
