# googletest.cmake - finds GoogleTest for the tests (target GTest::gtest_main).
#
# First a GoogleTest installed for this target (its CMake package; the
# 64-bit package of an amd64 host is refused by its own version check, as
# the compilers are probed for i386), else GoogleTest's sources, built here:
# TVX_GTEST_SOURCE_DIR, by default the system's source folder (Debian's
# googletest package puts them in /usr/src/googletest).
find_package(GTest CONFIG QUIET)
if(GTest_FOUND AND TARGET GTest::gtest_main)
  message(STATUS "GoogleTest: the package in ${GTest_DIR}")
else()
  find_path(TVX_GTEST_SOURCE_DIR
    NAMES googletest/CMakeLists.txt
    PATHS /usr/src/googletest /usr/local/src/googletest /usr/share/googletest
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
    DOC "GoogleTest's source folder (holding googletest/CMakeLists.txt)")
  if(NOT TVX_GTEST_SOURCE_DIR)
    message(FATAL_ERROR
      "GoogleTest not found: install it (scripts/bootstrap), give its source folder with "
      "-DTVX_GTEST_SOURCE_DIR=..., or build without tests (-DTVX_TESTS=OFF)")
  endif()
  message(STATUS "GoogleTest: built from ${TVX_GTEST_SOURCE_DIR}")
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TVX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
