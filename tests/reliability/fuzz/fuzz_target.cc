// fuzz_target.cc - the libFuzzer entry points over the fuzz harness
// (make fuzz builds it, make soak runs it on the corpus for SOAK_SECONDS).
//
// Inputs are whole index files.  An input on which the check or the
// repair breaks a promise is a crash.  Half of the mutations are the
// structure-aware ones of mutator.h, half libFuzzer's own byte mutations.
// With TVX_FUZZ_STRICT=1 in the environment an input that makes the
// library deliver damage as success (keys out of order, walks that differ
// by direction, finds that miss) or a rebuilt file that is not sound or
// does not read back consistently counts as a crash, to collect reproducers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reliability/fuzz_harness.h"
#include "reliability/mutator.h"
#include "support/fault_env.h"

#if defined(__linux__)
#include <unistd.h>
#endif

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

std::string g_path;
bool g_strict = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No fsync for throw-away files.
  static tvx::test::FaultEnv quiet;
  quiet.pass_flushes(false);
  quiet.set_lock_wait_limit(2000);
  tvx::set_env(&quiet);
  // The input file lives in memory where the system has such a folder.
  const char* dir = std::getenv("TVX_FUZZ_DIR");
  if (!dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  g_path = std::string(dir) + "/tvx-fuzz-" + std::to_string(getpid()) + ".idx";
  const char* strict = std::getenv("TVX_FUZZ_STRICT");
  g_strict = strict && *strict == '1';
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvx::test::rel::FuzzStats st;
  tvx::test::rel::fuzz_one_file(data, size, g_path, &st);
  if (st.check_bad_result || st.sound_but_inconsistent || st.repair_worse) std::abort();
  if (g_strict && (st.out_of_order || st.directions_differ || st.find_misses || st.walk_bounds || st.rebuild_unsound ||
                   st.rebuild_inconsistent))
    std::abort();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  if (seed % 2) return LLVMFuzzerMutate(data, size, max_size);
  std::vector<uint8_t> file(data, data + size);
  tvx::test::rel::mutate_file(&file, seed);
  if (file.size() > max_size) file.resize(max_size);
  if (!file.empty()) std::memcpy(data, file.data(), file.size());
  return file.size();
}
