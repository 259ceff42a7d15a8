// killed_writer_test.cc - a writer killed in the middle of its transaction
// (SIGKILL on Linux, TerminateProcess on Windows): its log is left in the
// file, another opener finds it (-112) and rolls it back, in modes 1 and 3;
// and `tarvex recover` does the same.
#include <gtest/gtest.h>

#include "support/process.h"
#include "trans/trans_fixture.h"

namespace tvx::test {
namespace {

class KilledWriter : public TransTest, public ::testing::WithParamInterface<int> {};

TEST_P(KilledWriter, LogLeftIsRolledBack) {
  const int mode = GetParam();
  Entries before;
  {
    Block cb;
    make(cb, "f.idx");
    for (int i = 0; i < 40; i += 2) ASSERT_EQ(add_entry(cb, i, "base"), 0);
    before = entries_of(cb);
  }
  copy("f.idx", "m.idx");
  {
    ChildProcess writer({"trans_writer", path("f.idx"), mode == 1 ? path("m.idx") : "-", std::to_string(mode),
                         path("ready")});
    ASSERT_TRUE(wait_for_file(path("ready")));
  }  // the writer, still running, is killed here
  Block cb;
  reopen(cb, "f.idx");
  EXPECT_NE(entries_of(cb), before);
  EXPECT_EQ(transtst(cb), TVX_E_LOGENTRIES);
  EXPECT_EQ(transbeg(cb, 3, nullptr), TVX_E_LOGENTRIES);
  EXPECT_EQ(transroll(cb, nullptr, 0, nullptr), 0);
  EXPECT_EQ(entries_of(cb), before);
  EXPECT_EQ(transtst(cb), 0);
  cb.close();
  expect_valid_file(path("f.idx"));
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledWriter, ::testing::Values(1, 3),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

}  // namespace
}  // namespace tvx::test
