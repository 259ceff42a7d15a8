// bad_argument_test.cc - arguments no caller should give, and no call may
// take: nesting brackets past what their depth counters hold, and an
// access value other than 1 or 2.
// Each must be refused with a code and change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

const TvxKeyDesc kKeys[] = {{2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BadArgument : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("args.idx");
    std::memset(&cb_, 0, sizeof cb_);
    ASSERT_EQ(bcreate(&cb_, path_.c_str(), 'E', TVX_ORDER_HOST, kKeys), 0);
    int32_t k = 1;
    ASSERT_EQ(cdupadd(&cb_, 2, &k, 0, "one", 3), 0);
    ASSERT_EQ(mclose(&cb_), 0);
  }
  void TearDown() override {
    if (cb_.openstate == 'O') {
      while (cb_.writedepth > 0) endwrit(&cb_);
      while (cb_.readdepth > 0) endread(&cb_);
      if (mclose(&cb_) != 0 && cb_.openstate == 'O') imgclose(&cb_);
    }
  }
  // The file holds exactly its one entry of index 2 and nothing else.
  void expect_file_unchanged() {
    ASSERT_EQ(bopen(&cb_, path_.c_str(), 'E', TVX_ACCESS_READ, kKeys), 0);
    char buf[8];
    for (int ndx = 1; ndx <= TVX_MAX_INDEX; ++ndx)
      EXPECT_EQ(cfirst(&cb_, ndx, buf, sizeof buf), ndx == 2 ? 0 : TVX_E_FAIL) << "index " << ndx;
    EXPECT_EQ(mclose(&cb_), 0);
  }

  TempDir dir_;
  std::string path_;
  ControlBlock cb_;
};

// The depths are bytes: a 256th nested bracket must be refused, not wrap
// the depth to 0 (which would make the next end the outermost one).
struct Bracket {
  const char* name;
  int (*start)(ControlBlock*);
  int (*end)(ControlBlock*);
  uint8_t ControlBlock::*depth;
};

class NestedBracket : public BadArgument, public ::testing::WithParamInterface<Bracket> {};

TEST_P(NestedBracket, The256thIsRefused) {
  const Bracket& b = GetParam();
  ASSERT_EQ(bopen(&cb_, path_.c_str(), 'S', TVX_ACCESS_READWRITE, kKeys), 0);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(b.start(&cb_), 0) << i;
  EXPECT_LT(b.start(&cb_), 0);
  EXPECT_EQ(+(cb_.*b.depth), 255);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(b.end(&cb_), 0) << i;
  EXPECT_EQ(+(cb_.*b.depth), 0);
  EXPECT_EQ(mclose(&cb_), 0);
}

void PrintTo(const Bracket& b, std::ostream* os) { *os << b.name; }

INSTANTIATE_TEST_SUITE_P(Brackets, NestedBracket,
                         ::testing::Values(Bracket{"Write", strtwrit, endwrit, &ControlBlock::writedepth},
                                           Bracket{"Read", strtread, endread, &ControlBlock::readdepth}),
                         [](const auto& info) { return std::string(info.param.name); });

// Access is 1 (read only) or 2 (read and write); anything else opened a
// handle of one kind and a block that behaves as the other.
TEST_F(BadArgument, AnAccessOtherThanOneOrTwoIsRefused) {
  const std::vector<char> before = bytes_of(path_);
  for (int access : {0, 3, 255, -1}) {
    for (char mode : {'E', 'S'}) {
      SCOPED_TRACE(std::string("access ") + std::to_string(access) + ", mode " + mode);
      EXPECT_LT(bopen(&cb_, path_.c_str(), mode, access, kKeys), 0);
      EXPECT_NE(cb_.openstate, 'O');
      EXPECT_LT(_bopen(&cb_, path_.c_str(), mode, access), 0);
      EXPECT_NE(cb_.openstate, 'O');
      if (cb_.openstate == 'O') imgclose(&cb_);
    }
  }
  EXPECT_EQ(bytes_of(path_), before);
}

}  // namespace
}  // namespace tvx::test
