// alloc_failure.h - making the library's own allocations fail.
//
// The reliability test program is linked with --wrap=malloc and
// --wrap=calloc (cmake/reliability.cmake), so every malloc and calloc that
// the engine's objects make (cache slots and their tables, position
// records) passes through the wrappers here; allocations inside the C++
// runtime (operator new of the standard containers) do not.  While a
// scope is armed, the wrappers count those allocations and fail the nth:
//
//   {
//     AllocFaults arm(3);        // the 3rd allocation from now gives null
//     EXPECT_EQ(cibufnum(5), TVX_E_NOMEM);
//   }
//   AllocFaults::counted()       // allocations seen by the last armed scope
//
// Only where the platform links this way (Linux builds); elsewhere
// kAllocFaultsAvailable is false and nothing fails.
#ifndef TVX_TESTS_RELIABILITY_ALLOC_FAILURE_H
#define TVX_TESTS_RELIABILITY_ALLOC_FAILURE_H

namespace tvx::test::rel {

constexpr bool kAllocFaultsAvailable =
#if defined(TVX_ALLOC_WRAP)
    true;
#else
    false;
#endif

class AllocFaults {
 public:
  // nth = 0: count only; `persistent`: the nth and every later one fail.
  explicit AllocFaults(int nth, bool persistent = false);
  ~AllocFaults();
  AllocFaults(const AllocFaults&) = delete;
  AllocFaults& operator=(const AllocFaults&) = delete;

  // Allocations seen since the scope began, and those that failed.
  static int counted();
  static int failed();
};

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_ALLOC_FAILURE_H
