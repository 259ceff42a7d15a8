// tool_records_test.cc - `tarvex records`: the records of a data file
// made by a host program, decoded by a field list given on the command
// line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

// Builds a data file of three records through the library and checks how the records command
// prints them, by record number and by index, as text, TSV and JSON. One instance of this struct
// is the buffer that every field descriptor in make() points into, so a record is added by
// refilling the buffer and calling dadd again. The field list given to the tool has to describe
// the same fields in the same order, or the records are refused.
struct Contact {
  char name[40];
  char city[30];
  int32_t number;
  uint8_t photo[8];
  double score;
};

class RecordsTool : public ToolTest {
 protected:
  // This must agree with the descriptor list in make(). A keyed field reads as type and length,
  // key type, duplicates letter, index: S40:1:D:1 is a 40-byte string with key type 1, duplicates
  // D, in index 1. L, B8 and D carry no key.
  const char* kSpec = "S40:1:D:1,S30:0:D:2,L,B8,D";

  // Three contacts in a data file of byte order `order`.
  std::string make(int order = TVX_ORDER_HOST) {
    const std::string path = dir_.file("contacts.tvx");
    static const TvxKeyDesc kd[] = {{1, TVX_KEY_ISTRING, nullptr}, {2, TVX_KEY_STRING, nullptr}, {0, 0, nullptr}};
    ControlBlock cb;
    char recbuf[512];
    Contact c{};
    TvxField list[] = {{'S', TVX_KEY_ISTRING, 'D', sizeof c.name, 1, c.name},
                       {'S', TVX_KEY_STRING, 'D', sizeof c.city, 2, c.city},
                       {'L', 'N', 'N', 4, 0, &c.number},
                       {'B', 'N', 'N', 0, 0, c.photo},
                       {'D', 'N', 'N', 8, 0, &c.score},
                       {'E', 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(dbcreate(&cb, path.c_str(), recbuf, sizeof recbuf, TVX_MODE_EXCLUSIVE, order, kd), 0);
    // The rows are arranged so that the orders differ: by record number 1, 2, 3, but by name
    // without regard to case Adams (2), weber, Anna (3), Weber, Ida (1).
    const struct {
      const char* name;
      const char* city;
      int32_t number;
      int photo;
      double score;
    } rows[] = {{"Weber, Ida", "Bonn", -7, 3, 1.5}, {"Adams, Ben", "Kiel", 42, 0, 0}, {"weber, Anna", "Bonn", 9, 1, -2}};
    for (const auto& r : rows) {
      std::snprintf(c.name, sizeof c.name, "%s", r.name);
      std::snprintf(c.city, sizeof c.city, "%s", r.city);
      c.number = r.number;
      for (int i = 0; i < r.photo; i++) c.photo[i] = static_cast<uint8_t>(0xA0 + i);
      // The photo's length changes from record to record, so it is set before each dadd. The third
      // row still has a1 and a2 in the buffer from the first, but a length of 1 keeps them out of
      // its record.
      list[3].length = static_cast<int16_t>(r.photo);
      c.score = r.score;
      EXPECT_EQ(dadd(&cb, list), 0);
    }
    EXPECT_EQ(dmclose(&cb), 0);
    return path;
  }
};

TEST_F(RecordsTool, ListsRecordsByIdAndByIndexInEveryFormat) {
  // Both byte orders must give the same text, since numbers are shown by value and not as stored.
  for (int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
    const std::string file = make(order);
    ToolRun r = expect_run(0, {"records", file, "--fields", kSpec, "--format", "tsv"});
    EXPECT_EQ(r.out,
              "1\tWeber, Ida\tBonn\t-7\t\\xa0\\xa1\\xa2\t1.5\n"
              "2\tAdams, Ben\tKiel\t42\t\t0\n"
              "3\tweber, Anna\tBonn\t9\t\\xa0\t-2\n");
    r = expect_run(0, {"records", file, "--fields", kSpec, "--index", "1", "--format", "tsv"});
    EXPECT_EQ(r.out.substr(0, 2), "2\t");
    EXPECT_TRUE(Contains(r.out, "\n3\tweber, Anna"));
    // From a key on, case-insensitive as index 1 sorts; --limit stops.
    r = expect_run(0, {"records", file, "--fields", kSpec, "--index", "1", "WEBER, B", "--limit", "1"});
    EXPECT_EQ(r.out, "record 1  [0] \"Weber, Ida\"  [1] \"Bonn\"  [2] -7  [3] x'a0a1a2'  [4] 1.5\n");
    r = expect_run(0, {"records", file, "--fields", kSpec, "--index", "2", "Kiel", "--format", "json"});
    EXPECT_EQ(r.out, "{\"record\":2,\"tag\":0,\"fields\":[\"Adams, Ben\",\"Kiel\",42,{\"hex\":\"\"},0]}\n");
    // The next pass creates its file under the same name, so this one has to go first.
    ASSERT_TRUE(ciunlink(file.c_str()));
  }
}

TEST_F(RecordsTool, AListThatDoesNotMatchTheRecordsSaysSo) {
  const std::string file = make();
  // The last field another duplicates letter: another list hash.
  ToolRun r = expect_run(1, {"records", file, "--fields", "S40:1:D:1,S30:0:D:2,L,B8,D:N:U:0"});
  EXPECT_TRUE(Contains(r.err, "record 1: the record does not fit the field list (-20)"));
  EXPECT_TRUE(Contains(r.err, "list hash"));
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } bad[] = {
      {{"records", file}, "--fields"},
      {{"records", file, "--fields", "S40,Q"}, "the type is one of"},
      {{"records", file, "--fields", "S"}, "S needs its length"},
      {{"records", file, "--fields", "L:5:X:1"}, "duplicates are D, U or N"},
      {{"records", file, "--fields", "L:5:D:46"}, "the index is 0..45"},
      {{"records", file, "--fields", kSpec, "Adams"}, "KEY goes with --index"},
      {{"records", file, "--fields", kSpec, "--limit", "-1"}, "--limit"},
  };
  // These lists are wrong in themselves and end with 2, whereas the well-formed list above failed
  // with 1 only once it met a record. Index 46 is one past the last one allowed.
  for (const auto& b : bad) {
    r = expect_run(2, b.args);
    EXPECT_TRUE(Contains(r.err, b.problem)) << describe(b.args);
  }
  expect_run(1, {"records", dir_.file("missing.tvx"), "--fields", kSpec});
}

}  // namespace
}  // namespace tvx::test
