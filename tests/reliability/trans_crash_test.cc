// trans_crash_test.cc - transactions in modes 1 (with a mirror) and 3, a
// backup image attached, cut at every write by a power loss or a kill,
// then recovered as documented (trans_crash.h): every ended transaction is
// there, the one that did not end has left no trace, the tree is valid,
// and the mirror equals the file after every completed write access.
#include <gtest/gtest.h>

#include <cstdio>

#include "reliability/trans_crash.h"

namespace tvx::test::rel {
namespace {

// Under Wine a run costs several times what it costs on Linux: the Windows
// leg cuts at every third write (make soak at every one).
#if defined(_WIN32)
constexpr int kStride = 3;
#else
constexpr int kStride = 1;
#endif

struct Cut {
  TransCrashCase c;
  bool kill;
};

std::vector<Cut> cuts() {
  std::vector<Cut> out;
  for (const TransCrashCase& c : trans_crash_cases())
    for (bool kill : {false, true}) out.push_back(Cut{c, kill});
  return out;
}

void PrintTo(const Cut& c, std::ostream* os) { *os << c.c.name << (c.kill ? " killed" : " power off"); }

class TransCrash : public ::testing::TestWithParam<Cut> {};

TEST_P(TransCrash, EndedTransactionsStayAndTheOpenOneLeavesNoTrace) {
  const TransCrashReport r = sweep_trans_crash(GetParam().c, GetParam().kill, stride_for(kStride));
  std::printf("%s", r.summary().c_str());
  EXPECT_GT(r.runs, 20);
  EXPECT_TRUE(r.unfaulted.empty()) << r.summary();
  EXPECT_TRUE(r.violations.empty()) << r.summary();
}

INSTANTIATE_TEST_SUITE_P(Cases, TransCrash, ::testing::ValuesIn(cuts()), [](const auto& info) {
  return std::string(info.param.c.name) + (info.param.kill ? "_kill" : "_power");
});

}  // namespace
}  // namespace tvx::test::rel
