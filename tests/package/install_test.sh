#!/usr/bin/env bash
# install_test.sh - installs a build into a folder of its own and builds the
# host program host.c against the installed files only, the ways a host
# developer would, then runs it (create, add, find, close).
#
#   linux:   with `pkg-config --cflags --libs tarvex`, and as a CMake project
#            with find_package(Tarvex) (cmake-host/); checks the soname, the
#            link names and that the installed tool runs from its folder
#   windows: with MinGW against the installed import library (directly,
#            through tarvex.pc and through find_package), run under Wine with
#            the installed DLL; checks that the installed TARVEX.def names
#            exactly the DLL's exports
#
# usage: install_test.sh linux|windows BUILD_DIR C_COMPILER VERSION LIBDIR
# (the CMake test `package` passes these; LIBDIR is CMAKE_INSTALL_LIBDIR)
set -euo pipefail

system=$1
build=$(cd "$2" && pwd)
cc=$3
version=$4
libdir=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$build/install-test
prefix=$work/prefix
major=${version%%.*}

# Nested builds run on their own, not as part of the make that runs ctest.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() { echo "install test: $*" >&2; exit 1; }
step() { echo "-- $*"; }
run_logged() {  # run_logged LOG COMMAND...: the output only when it fails
  local log=$1; shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}
expect_files() {
  for f in "$@"; do [ -e "$prefix/$f" ] || fail "not installed: $f"; done
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"

step "cmake --install into $prefix"
run_logged install.log cmake --install "$build" --prefix "$prefix"
expect_files include/tarvex.h include/tarvex_version.h include/tarvex_messages.h \
  "$libdir/pkgconfig/tarvex.pc" "$libdir/cmake/Tarvex/TarvexConfig.cmake" \
  "$libdir/cmake/Tarvex/TarvexConfigVersion.cmake" "$libdir/cmake/Tarvex/TarvexTargets.cmake" \
  share/doc/tarvex/LICENSE share/doc/tarvex/CHANGELOG.md
grep -q "^#define TVX_VERSION_STRING \"$version\"$" "$prefix/include/tarvex_version.h" ||
  fail "tarvex_version.h does not give $version"
if [ -e "$prefix/$libdir/libzvutil.so" ] || [ -e "$prefix/bin/ZVUTIL.dll" ]; then
  fail "the stand-in ZVUTIL was installed"
fi

export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig  # this tarvex.pc only
[ "$(pkg-config --modversion tarvex)" = "$version" ] || fail "pkg-config --modversion tarvex is not $version"
pc_flags=$(pkg-config --cflags --libs tarvex)

if [ "$system" = linux ]; then
  expect_files "$libdir/libtarvex.so.$version" bin/tarvex
  [ "$(readlink "$prefix/$libdir/libtarvex.so.$major")" = "libtarvex.so.$version" ] ||
    fail "libtarvex.so.$major does not link to libtarvex.so.$version"
  [ "$(readlink "$prefix/$libdir/libtarvex.so")" = "libtarvex.so.$major" ] ||
    fail "libtarvex.so does not link to libtarvex.so.$major"
  soname=$(readelf -d "$prefix/$libdir/libtarvex.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "libtarvex.so.$major" ] || fail "soname is \"$soname\", not libtarvex.so.$major"

  step "the installed tool runs from its folder"
  [ "$("$prefix/bin/tarvex" --version)" = "tarvex $version" ] || fail "tarvex --version is not \"tarvex $version\""

  step "host.c with pkg-config: $pc_flags"
  # shellcheck disable=SC2086  # the flags are words
  run_logged cc-pc.log "$cc" -m32 -Wall -Werror "$here/host.c" $pc_flags -o host-pc
  readelf -d host-pc | grep -q "(NEEDED).*\[libtarvex.so.$major\]" || fail "host-pc does not need libtarvex.so.$major"
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir tarvex) ./host-pc pc.tvx

  step "host.c as a CMake project with find_package(Tarvex)"
  run_logged cmake-configure.log cmake -S "$here/cmake-host" -B cmake-build -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS=-m32 -DCMAKE_BUILD_TYPE=Release
  run_logged cmake-build.log cmake --build cmake-build
  ./cmake-build/host cmake.tvx  # the imported target's location is in the build's run path

  step "find_package refuses the 32-bit library to a 64-bit build"
  if cmake -S "$here/cmake-host" -B cmake-build64 -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      >cmake-build64.log 2>&1; then
    fail "a 64-bit project found the library"
  fi
  grep -q "(32bit)" cmake-build64.log || { cat cmake-build64.log >&2; fail "no word of the 32-bit version"; }
else
  expect_files bin/TARVEX.dll bin/tarvex.exe "$libdir/libTARVEX.dll.a" "$libdir/TARVEX.def"
  export WINEPREFIX=$build/wineprefix
  export WINEPATH="Z:${prefix//\//\\}\\bin"  # where Windows looks for TARVEX.dll
  wine_run=$here/../../scripts/wine-run

  step "the installed tool runs beside the DLL"
  [ "$("$wine_run" "$prefix/bin/tarvex.exe" --version | tr -d '\r')" = "tarvex $version" ] ||
    fail "tarvex.exe --version is not \"tarvex $version\""

  step "host.c with MinGW and the import library"
  run_logged cc.log "$cc" -Wall -Werror "$here/host.c" -I"$prefix/include" -L"$prefix/$libdir" -lTARVEX -o host.exe
  "$wine_run" ./host.exe host.tvx

  step "host.c with MinGW and pkg-config: $pc_flags"
  # shellcheck disable=SC2086
  run_logged cc-pc.log "$cc" -Wall -Werror "$here/host.c" $pc_flags -o host-pc.exe
  "$wine_run" ./host-pc.exe pc.tvx

  step "host.c as a CMake project with find_package(Tarvex), cross-built with MinGW"
  run_logged cmake-configure.log cmake -S "$here/cmake-host" -B cmake-build \
    -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-i686.cmake" -DTarvex_DIR="$prefix/$libdir/cmake/Tarvex" \
    -DCMAKE_BUILD_TYPE=Release
  run_logged cmake-build.log cmake --build cmake-build
  "$wine_run" ./cmake-build/host.exe cmake.tvx

  step "TARVEX.def names the DLL's exports"
  objdump=${cc%-gcc*}-objdump
  "$objdump" -p "$prefix/bin/TARVEX.dll" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort >dll-exports.txt
  sed -n '/^EXPORTS/,$s/^  //p' "$prefix/$libdir/TARVEX.def" | sort >def-exports.txt
  [ -s dll-exports.txt ] || fail "no exports read from TARVEX.dll"
  diff def-exports.txt dll-exports.txt || fail "TARVEX.def and the DLL's exports differ"
fi
echo "install test: passed"
