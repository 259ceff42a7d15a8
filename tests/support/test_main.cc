// test_main.cc - the entry of every test program.
//
// On Windows stdout is switched to binary mode, so that a test program
// writes the same bytes as on Linux: CTest reads the list of test cases from
// `--gtest_list_tests`, and carriage returns would end up in the names.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
