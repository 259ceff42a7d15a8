# packaging.cmake - what `cmake --install` (make install) puts where, and the
# files with which host builds find the installed library:
#
#   include/   tarvex.h, tarvex_version.h, tarvex_messages.h
#   lib/       libtarvex.so.1.0.0, libtarvex.so.1 (soname), libtarvex.so
#              (Windows: libTARVEX.dll.a, the import library, and TARVEX.def)
#   bin/       tarvex, the tool (Windows: also TARVEX.dll)
#   lib/pkgconfig/tarvex.pc              pkg-config --cflags --libs tarvex
#   lib/cmake/Tarvex/TarvexConfig.cmake  find_package(Tarvex): Tarvex::tarvex
#   share/doc/tarvex/   README.md, CHANGELOG.md, LICENSE
#
# Components: Runtime (the shared library, the tool, the licence) and
# Development (headers, link name, import library, package files).  The
# stand-in ZVUTIL is not installed: the host brings its own.  Every file
# finds the others relative to itself, so an installed tree can move.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TVX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvex)
set(TVX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tarvex EXPORT TarvexTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/tarvex.h ${CMAKE_SOURCE_DIR}/include/tarvex_messages.h
              ${TVX_GENERATED_INCLUDE}/tarvex_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
if(WIN32)
  install(FILES ${TVX_EXPORTS_DIR}/TARVEX.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

if(TARGET tarvex_tool)
  # The installed tool finds the library relative to itself, unless the
  # library goes to a folder the system searches anyway.
  if(NOT WIN32)
    list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" tvx_system_libdir)
    if(tvx_system_libdir EQUAL -1)
      file(RELATIVE_PATH tvx_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
      set_target_properties(tarvex_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${tvx_bin_to_lib}")
    endif()
  endif()
  install(TARGETS tarvex_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development)

# ---- CMake package: find_package(Tarvex 1.0) and Tarvex::tarvex ------------
install(EXPORT TarvexTargets NAMESPACE Tarvex:: FILE TarvexTargets.cmake
        DESTINATION ${TVX_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TarvexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/package/TarvexConfig.cmake
  INSTALL_DESTINATION ${TVX_CMAKE_DIR})
# Same major version is compatible; the pointer-size check keeps a 64-bit
# build from taking the 32-bit library.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/package/TarvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/package/TarvexConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/package/TarvexConfigVersion.cmake
        DESTINATION ${TVX_CMAKE_DIR} COMPONENT Development)

# ---- pkg-config: tarvex.pc, its prefix relative to its own folder ----------
function(tvx_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${TVX_PKGCONFIG_DIR}")
  set(TVX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH tvx_pc_up /prefix/${TVX_PKGCONFIG_DIR} /prefix)
  set(TVX_PC_PREFIX "\${pcfiledir}/${tvx_pc_up}")
  string(REGEX REPLACE "/$" "" TVX_PC_PREFIX "${TVX_PC_PREFIX}")
endif()
tvx_pc_dir(TVX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
tvx_pc_dir(TVX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
if(WIN32)
  set(TVX_PC_LIBNAME TARVEX)  # libTARVEX.dll.a
else()
  set(TVX_PC_LIBNAME tarvex)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarvex.pc.in ${CMAKE_BINARY_DIR}/generated/package/tarvex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/package/tarvex.pc
        DESTINATION ${TVX_PKGCONFIG_DIR} COMPONENT Development)

# ---- the install test --------------------------------------------------------
# Installs into a folder of the build and builds a small host program
# against the installed files (tests/package).  Not with the sanitizers: the
# host program would need their run-time libraries.
if(TVX_TESTS AND NOT TVX_SANITIZE)
  if(WIN32)
    set(tvx_pkg_system windows)
  else()
    set(tvx_pkg_system linux)
  endif()
  add_test(NAME package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/install_test.sh
            ${tvx_pkg_system} ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER} ${PROJECT_VERSION} ${CMAKE_INSTALL_LIBDIR})
  set_tests_properties(package PROPERTIES TIMEOUT 300)
endif()
