# Reliability tests (tests/reliability): fault injection at every storage
# call, simulated power loss, allocation failures, a fixed-seed mutation
# pass over damaged files, the 2 GiB boundary; and the libFuzzer build
# (TVX_FUZZ, make fuzz / make soak).
#
# Tests that show faults the engine does not yet handle are compiled with
# the DISABLED_ prefix; -DTVX_RELIABILITY_PENDING=ON turns them on
# (make test-pending).
option(TVX_RELIABILITY_PENDING "Run the reliability tests that still fail" OFF)
option(TVX_FUZZ "Build the libFuzzer harness (clang; the library instrumented for coverage)" OFF)

if(TARGET tvx_reliability_tests)
  # The sweeps check files with the B-tree tests' verifier.
  target_sources(tvx_reliability_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/btree/tree_verifier.cc)
  if(TVX_RELIABILITY_PENDING)
    target_compile_definitions(tvx_reliability_tests PRIVATE TVX_RELIABILITY_PENDING=1)
  endif()
endif()

# The library's own malloc and calloc calls pass through test wrappers that
# can make them fail (tests/reliability/alloc_failure.*).  Linux only: the
# Windows build links the C++ runtime statically, whose operator new would
# be wrapped as well.
if(TARGET tvx_reliability_tests AND NOT WIN32)
  target_compile_definitions(tvx_reliability_tests PRIVATE TVX_ALLOC_WRAP=1)
  target_link_options(tvx_reliability_tests PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc)
endif()

# The libFuzzer build (make fuzz): clang, the library's objects instrumented
# for coverage, the harness and the corpus maker.
if(TVX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TVX_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(tarvex_obj PRIVATE -fsanitize=fuzzer-no-link)
  set(TVX_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/reliability)
  add_executable(tvx_fuzz ${TVX_FUZZ_DIR}/fuzz/fuzz_target.cc ${TVX_FUZZ_DIR}/fuzz_harness.cc
                          ${TVX_FUZZ_DIR}/mutator.cc ${CMAKE_SOURCE_DIR}/tests/support/fault_env.cc)
  target_include_directories(tvx_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tvx_fuzz PRIVATE tarvex_core)
  target_compile_options(tvx_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(tvx_fuzz PRIVATE -fsanitize=fuzzer)
  add_executable(tvx_fuzz_corpus ${TVX_FUZZ_DIR}/fuzz/make_corpus.cc ${TVX_FUZZ_DIR}/corpus.cc
                                 ${TVX_FUZZ_DIR}/fuzz_harness.cc ${CMAKE_SOURCE_DIR}/tests/btree/tree_verifier.cc)
  target_include_directories(tvx_fuzz_corpus PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tvx_fuzz_corpus PRIVATE tarvex_core)
  # clang reads the verifier's message formats as non-literal (they are passed through).
  target_compile_options(tvx_fuzz_corpus PRIVATE -Wno-format-security)
endif()

# No ctest entries of its own: like every test program, tvx_reliability_tests
# registers each test case as a CTest test (gtest_discover_tests in the top
# CMakeLists.txt), so `ctest -j` already runs the sweeps of each workload
# side by side.
