// The control block's validity tag, the size check, and the library's
// export table and version as a host sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "format/control_block.h"
#include "frame/export_table.h"
#include "tarvex.h"
#include "tvx_exports.h"

namespace {

TEST(ControlBlock, SizeCheck) {
  EXPECT_EQ(cipspsize(1941), 0);
  EXPECT_EQ(cipspsize(1944), -1);
  EXPECT_EQ(cipspsize(0), -1);
  EXPECT_EQ(cipspsize(-1941), -1);
}

TEST(ControlBlock, ValidityTag) {
  ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  EXPECT_EQ(tvx::block_state(&cb), tvx::kStateInvalid);

  tvx::set_block_tag(&cb, tvx::kStateClosed);
  EXPECT_EQ(tvx::block_state(&cb), 'C');
  tvx::set_block_tag(&cb, tvx::kStateOpen);
  EXPECT_EQ(tvx::block_state(&cb), 'O');
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&cb);
  const std::vector<std::pair<int, char>> letters = {{0, 'V'},   {1, 'A'},    {39, 'L'},   {48, 'I'},
                                                     {751, 'D'}, {816, 'A'}, {1679, 'T'}, {1940, 'E'}};
  for (auto [off, ch] : letters) EXPECT_EQ(raw[off], ch) << "offset " << off;
  EXPECT_EQ(raw[22], 'O');

  // Any one letter overwritten makes the block invalid.
  for (auto [off, ch] : letters) {
    ControlBlock copy = cb;
    reinterpret_cast<uint8_t*>(&copy)[off] = 0;
    EXPECT_EQ(tvx::block_state(&copy), tvx::kStateInvalid) << "offset " << off;
  }
  // So does a state letter other than 'O' and 'C'.
  cb.openstate = 'X';
  EXPECT_EQ(tvx::block_state(&cb), tvx::kStateInvalid);
}

TEST(ControlBlock, StrayAssignmentCopiesAllWords) {
  static CParsedURL a, b;
  for (int i = 0; i < 361; i++) a.words[i] = 0x01010101u * (i & 0xFF) + 7;
  std::memset(b.words, 0, sizeof b.words);
  CParsedURL& r = (b = a);
  EXPECT_EQ(&r, &b);
  EXPECT_EQ(std::memcmp(a.words, b.words, sizeof a.words), 0);
}

// The library as a host loads it: every export of the export list is there
// under its plain name.
std::vector<std::string> listed_exports() {
  std::vector<std::string> names;
  for (const tvx::exports::Listed& e : tvx::exports::kListed) {
#if !defined(_WIN32)
    if (e.windows_only) continue;
#endif
    names.push_back(e.name);
  }
  return names;
}

TEST(Exports, PlainNames) {
  tvx::test::Library lib(tvx::test::library_path());
  ASSERT_TRUE(lib.loaded()) << lib.error();
  for (const std::string& n : listed_exports()) EXPECT_NE(lib.symbol(n.c_str()), nullptr) << n;
#if defined(_WIN32)
  // The exports are not decorated: no leading underscore is added to C names.
  EXPECT_EQ(lib.symbol("_cipspsize"), nullptr);
  auto size_check = reinterpret_cast<int(__cdecl*)(int)>(lib.symbol("cipspsize"));
#else
  // Internals stay hidden.
  EXPECT_EQ(lib.symbol("_ZN3tvx11block_stateEPK12ControlBlock"), nullptr);
  auto size_check = reinterpret_cast<int (*)(int)>(lib.symbol("cipspsize"));
#endif
  ASSERT_NE(size_check, nullptr);
  EXPECT_EQ(size_check(1941), 0);
}

// The export table holds the listed names and nothing else: no internal
// function, no instance of a standard library template, and no call of the
// header exported without its line in the list (on Windows every TVX_API
// function the library defines is exported, so this also finds a call
// implemented but not listed).
TEST(Exports, NothingButTheList) {
  std::string error;
  const std::set<std::string> exported = tvx::test::exported_names(tvx::test::library_path(), &error);
  ASSERT_FALSE(exported.empty()) << error;
  const std::vector<std::string> listed = listed_exports();
  const std::set<std::string> expected(listed.begin(), listed.end());
  for (const std::string& n : exported) EXPECT_TRUE(expected.count(n)) << "exported but not listed: " << n;
  for (const std::string& n : expected) EXPECT_TRUE(exported.count(n)) << "listed but not exported: " << n;
}

#if !defined(_WIN32)
// A call of the header that the library defines must be in the list:
// otherwise the version script hides it and no host can call it.
TEST(Exports, EveryCallTheLibraryDefinesIsListed) {
  std::string error;
  const std::set<std::string> defined = tvx::test::defined_functions(tvx::test::library_path(), &error);
  if (defined.empty()) GTEST_SKIP() << error;
  std::set<std::string> listed;
  for (const tvx::exports::Listed& e : tvx::exports::kListed) listed.insert(e.name);
  for (const char* call : tvx::exports::kDeclared) {
    EXPECT_TRUE(listed.count(call) || !defined.count(call)) << call << " is defined but not in the export list";
  }
}
#endif

TEST(Version, TheLoadedLibraryHasTheHeadersVersion) {
  EXPECT_EQ(std::string(TVX_VERSION_STRING), std::to_string(TVX_VERSION_MAJOR) + "." +
                                                 std::to_string(TVX_VERSION_MINOR) + "." +
                                                 std::to_string(TVX_VERSION_PATCH));
  tvx::test::Library lib(tvx::test::library_path());
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto version = reinterpret_cast<const char*(TVX_CALL*)(void)>(lib.symbol("tvx_version"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), TVX_VERSION_STRING);
}

}  // namespace
