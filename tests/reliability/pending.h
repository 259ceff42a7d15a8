// pending.h - reliability tests of faults the engine does not handle yet.
//
// Such a test stays in the tree and names the fault; it is skipped (the
// reason shows in the test output) unless the tests are built with
// -DTVX_RELIABILITY_PENDING=ON (make test-pending), which runs them all.
// When a fix lands, its entry goes from the pending list of the test.
#ifndef TVX_TESTS_RELIABILITY_PENDING_H
#define TVX_TESTS_RELIABILITY_PENDING_H

#include <gtest/gtest.h>

#include <cstdio>

namespace tvx::test::rel {

constexpr bool kRunPending =
#if defined(TVX_RELIABILITY_PENDING)
    true;
#else
    false;
#endif

}  // namespace tvx::test::rel

// Skips the rest of the test while `fault` (a text naming the fault, or
// nullptr when there is none) is pending.
// With TVX_RELIABILITY_PENDING the test runs and says that it is pending,
// so that a pending test that passes shows (its entry can go).
#define TVX_SKIP_PENDING(fault)                                                   \
  do {                                                                            \
    const char* tvx_pending_fault = (fault);                                      \
    if (tvx_pending_fault && !::tvx::test::rel::kRunPending)                      \
      GTEST_SKIP() << "pending (TVX_RELIABILITY_PENDING): " << tvx_pending_fault; \
    if (tvx_pending_fault) std::printf("[ PENDING  ] %s\n", tvx_pending_fault);   \
  } while (0)

#endif  // TVX_TESTS_RELIABILITY_PENDING_H
