// The control block's validity tag, the size check and the library's
// export table as a host sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/control_block.h"
#include "tarvex.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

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

// The library as a host loads it: every export built so far is there under
// its plain name.
std::string library_path() {
#if defined(_WIN32)
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::string self(buf, n);
  return self.substr(0, self.find_last_of("\\/") + 1) + "TARVEX.dll";
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  std::string self(buf, n > 0 ? n : 0);
  return self.substr(0, self.find_last_of('/') + 1) + "libtarvex.so";
#endif
}

TEST(Exports, PlainNames) {
  const std::vector<const char*> names = {
      "cipspsize", "ciunlink", "cikeycmp", "cikeycpy", "cikeylen",
#if defined(_WIN32)
      "DllMain", "??4CParsedURL@@QAEAAV0@ABV0@@Z",
#endif
  };
#if defined(_WIN32)
  HMODULE lib = LoadLibraryA(library_path().c_str());
  ASSERT_NE(lib, nullptr) << library_path();
  for (const char* n : names) EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(lib, n)), nullptr) << n;
  // The exports are not decorated: no leading underscore is added to C names.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, "_cipspsize")), nullptr);
  auto size_check = reinterpret_cast<int(__cdecl*)(int)>(reinterpret_cast<void*>(GetProcAddress(lib, "cipspsize")));
#else
  void* lib = dlopen(library_path().c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  // Internals stay hidden.
  EXPECT_EQ(dlsym(lib, "_ZN3tvx11block_stateEPK12ControlBlock"), nullptr);
  auto size_check = reinterpret_cast<int (*)(int)>(dlsym(lib, "cipspsize"));
#endif
  ASSERT_NE(size_check, nullptr);
  EXPECT_EQ(size_check(1941), 0);
}

}  // namespace
