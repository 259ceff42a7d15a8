// tool_keys_test.cc - keys that would break an index: the tool refuses
// them as input, and never reports success on an index that holds them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/tool_fixture.h"

namespace tvx::test {
namespace {

TEST_F(ToolTest, FloatKeysThatAreNotNumbersOrOutOfRangeAreRefused) {
  const struct {
    int type;
    std::string key, message;
  } cases[] = {
      {6, "nan", "a key of type 6 must be a number, not nan"},
      {6, "-NaN", "a key of type 6 must be a number, not -NaN"},
      {7, "nan", "a key of type 7 must be a number, not nan"},
      {6, "1e-50", "1e-50 is out of range for a 32-bit float key"},
      {6, "1e39", "1e39 is out of range for a 32-bit float key"},
      {7, "1e-400", "1e-400 is out of range for a 64-bit float key"},
      {7, "-1e999", "-1e999 is out of range for a 64-bit float key"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string f = dir_.file("f" + std::to_string(++n) + ".tvx"), type = std::to_string(c.type);
    ToolRun r = expect_run(1, {"load", f, "--index", "1", "--key-type", type, "--create"},
                           input("in.tsv", "1.5\t1\n" + c.key + "\t2\n"));
    EXPECT_TRUE(Contains(r.err, "line 2: " + c.message));
    EXPECT_EQ(dump_tsv(f, 1), "1.5\t1\t\n");
    // As a key operand it is a bad argument.
    r = expect_run(2, {"get", f, "--index", "1", c.key});
    EXPECT_TRUE(Contains(r.err, c.message));
  }
  // Infinities are numbers: stored, found and shown.
  const std::string f = dir_.file("inf.tvx");
  expect_run(0, {"load", f, "--index", "1", "--key-type", "7", "--create"},
             input("inf.tsv", "inf\t1\tup\n-inf\t2\tdown\n0\t3\n1e-300\t4\ninf\t5\tagain\n"));
  EXPECT_EQ(dump_tsv(f, 1), "-inf\t2\tdown\n0\t3\t\n1e-300\t4\t\ninf\t1\tup\ninf\t5\tagain\n");
  EXPECT_EQ(expect_run(0, {"get", f, "--index", "1", "inf", "--format", "tsv"}).out, "inf\t1\tup\ninf\t5\tagain\n");
  EXPECT_EQ(expect_run(0, {"count", f, "--index", "1", "--from", "0"}).out, "4\n");
}

TEST_F(ToolTest, IntegerKeysOfTypes3And5MustLieLessThan2To31Apart) {
  // Before anything is added: a new file is not even left behind.
  const std::string f = dir_.file("wide.tvx");
  ToolRun r = expect_run(1, {"load", f, "--index", "1", "--key-type", "5", "--create"},
                         input("wide.tsv", "5\t1\n-2000000000\t2\n1000000000\t3\n"));
  EXPECT_TRUE(Contains(r.err, "keys of type 5 must lie less than 2^31 apart"));
  EXPECT_TRUE(Contains(r.err, "line 2 has -2000000000, standard input line 3 has 1000000000") ||
              Contains(r.err, "line 2 has -2000000000, ")) << r.err;
  EXPECT_FALSE(file_exists(f));

  // The keys the index holds count too.
  for (const char* type : {"3", "5"}) {
    SCOPED_TRACE(std::string("type ") + type);
    const std::string g = dir_.file(std::string("held") + type + ".tvx");
    expect_run(0, {"load", g, "--index", "2", "--key-type", type, "--create"},
               input("low.tsv", "-2000000000\t1\n-1999999999\t2\n"));
    r = expect_run(1, {"load", g, "--index", "2"}, input("high.tsv", "0\t3\n147483648\t4\n"));
    EXPECT_TRUE(Contains(r.err, "the index holds -2000000000, standard input line 2 has 147483648; nothing was added"));
    EXPECT_EQ(dump_tsv(g, 2), "-2000000000\t1\t\n-1999999999\t2\t\n");
    // Up to 2^31 - 1 apart is in order.
    expect_run(0, {"load", g, "--index", "2"}, input("fits.tsv", "147483647\t5\n"));
    EXPECT_EQ(expect_run(0, {"count", g, "--index", "2"}).out, "3\n");
  }
  // Values beyond 32 bits are bad lines.
  const std::string h = dir_.file("big.tvx");
  r = expect_run(1, {"load", h, "--index", "1", "--key-type", "5", "--create"}, input("big.tsv", "4294967296\t1\n"));
  EXPECT_TRUE(Contains(r.err, "line 1: not a whole number from -2147483648 to 4294967295: 4294967296"));
}

// Files that a host wrote: the library stores what the tool would refuse.
class BrokenIndex : public ToolTest {
 protected:
  // Index 1: floats 0.25, 1.5, 2 with the middle key made a NaN on disk.
  std::string nan_file() {
    const std::string f = dir_.file("nan.tvx");
    static const TvxKeyDesc desc[] = {{1, TVX_KEY_FLOAT, nullptr}, {0, 0, nullptr}};
    host_file(f, desc, [](ControlBlock* cb) {
      for (float k : {1.5f, 2.0f, 0.25f}) EXPECT_EQ(cdupadd(cb, 1, &k, static_cast<uint32_t>(k * 4), "d", 1), 0);
    });
    // Leaf entries of 12 bytes from node byte 18; the second one's key.
    const uint32_t nan_bits = 0x7FC00000u;
    patch(f, 1024 + 18 + 12 + 7, std::string(reinterpret_cast<const char*>(&nan_bits), 4));
    return f;
  }
  // Index 1 of type 5: keys that lie 2^31 or more apart, added in an
  // order that the wrapped comparison turns into a circle.
  std::string wrapped_file(const std::vector<int32_t>& keys) {
    const std::string f = dir_.file("wrapped.tvx");
    static const TvxKeyDesc desc[] = {{1, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
    host_file(f, desc, [&](ControlBlock* cb) {
      uint32_t r = 0;
      for (int32_t k : keys) EXPECT_EQ(cdupadd(cb, 1, &k, r++, nullptr, 0), 0);
    });
    return f;
  }
};

TEST_F(BrokenIndex, ANaNKeyIsNamedByDumpCountAndGet) {
  const std::string f = nan_file();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", f}, {"dump", f, "--index", "1", "--reverse"}, {"count", f, "--index", "1"},
        {"get", f, "--index", "1", "2"}, {"get", f, "--index", "1", "--from", "1"}}) {
    const ToolRun r = expect_run(1, args);
    EXPECT_TRUE(Contains(r.err, "(key nan, rcval 6) is not a number: it sorts before every key")) << describe(args);
  }
}

TEST_F(BrokenIndex, KeysOfType5ThatGoRoundInACircleAreNamed) {
  // Stored as 0, 1000000000, -1500000000, 500000000: each sorts after the
  // one before it, but -1500000000 sorts before 0, which is the first.
  std::string f = wrapped_file({0, 1000000000, -1500000000, 500000000});
  ToolRun r = expect_run(1, {"dump", f, "--index", "1", "--format", "tsv"});
  EXPECT_EQ(r.out, "0\t0\t\n1000000000\t1\t\n");
  EXPECT_TRUE(Contains(r.err, "entry 3 (key -1500000000, rcval 2) is out of order against the first key 0"));
  expect_run(1, {"count", f, "--index", "1"});
  // get would find 1000000000, but it sorts after the index's last key.
  r = expect_run(1, {"get", f, "--index", "1", "1000000000"});
  EXPECT_TRUE(Contains(r.err, "(key 1000000000, rcval 1) is out of order against the last key 500000000"));
  // Three keys in a circle: the index's first key sorts after its last.
  std::filesystem::remove(f);
  f = wrapped_file({0, 1500000000, -1500000000});
  r = expect_run(1, {"get", f, "--index", "1", "1500000000"});
  EXPECT_TRUE(Contains(r.err, "the first key of index 1 (0) sorts after its last key (-1500000000)"));
  r = expect_run(1, {"dump", f, "--index", "1"});
  EXPECT_TRUE(Contains(r.err, "cannot be found by its key")) << "the first key cannot be found again";

  // 2,000 random 32-bit keys: whatever order the tree took, the walk
  // finds where it breaks.
  std::mt19937 rng(2024);
  std::vector<int32_t> keys(2000);
  for (int32_t& k : keys) k = static_cast<int32_t>(rng());
  std::filesystem::remove(f);
  f = wrapped_file(keys);
  r = expect_run(1, {"dump", f});
  EXPECT_TRUE(Contains(r.err, "searches in index 1 miss entries"));
  expect_run(1, {"count", f, "--index", "1"});
}

TEST_F(ToolTest, AnIndexWhereNothingWasStoredIsNamed) {
  const std::string f = dir_.file("one.tvx");
  expect_run(0, {"load", f, "--index", "3", "--key-type", "5", "--create"}, input("none.tsv", ""));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", f, "--index", "7"},
                                               {"count", f, "--index", "7"},
                                               {"get", f, "--index", "7", "k"}}) {
    const ToolRun r = expect_run(1, args);
    EXPECT_TRUE(Contains(r.err, "index 7: holds no entries and has no key type of its own: nothing was stored in it"))
        << describe(args);
  }
  // An index with a key type of its own is merely empty.
  EXPECT_EQ(expect_run(0, {"dump", f, "--index", "3"}).out, "");
  EXPECT_EQ(expect_run(0, {"count", f, "--index", "3"}).out, "0\n");
}

}  // namespace
}  // namespace tvx::test
