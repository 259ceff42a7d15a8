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
