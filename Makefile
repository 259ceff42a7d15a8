# TARVEX: top-level commands.  See README.md.
#   make demo    build the Linux library and run the example host program
#   make test    Linux tests, the same under ASan+UBSan, Windows tests under Wine
#   make bench   the side-by-side benchmark with other engines (bench/RESULTS.md)
#   make linux | asan | windows   build one leg
#   WERROR=ON    treat compiler warnings as errors (CI sets it)

JOBS ?= $(shell nproc)
WERROR ?= OFF
LINUX   := build/linux
ASAN    := build/asan
WINDOWS := build/windows
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_WERROR=$(WERROR)

.PHONY: all demo bench test test-linux test-asan test-windows linux asan windows bootstrap clean

all: linux

bootstrap:
	@scripts/bootstrap

# Each build configures its folder first (quick when nothing changed), so a
# changed setting such as WERROR reaches a folder that exists already.
linux: bootstrap
	cmake -S . -B $(LINUX) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(LINUX) -j $(JOBS)
asan: bootstrap
	cmake -S . -B $(ASAN) $(CMAKE_FLAGS) -DTVX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
windows: bootstrap
	cmake -S . -B $(WINDOWS) $(CMAKE_FLAGS) \
	  $(if $(wildcard $(WINDOWS)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS)

demo: linux
	cd $(LINUX)/bin && ./demo

test-linux: linux
	cd $(LINUX) && ctest --output-on-failure -j $(JOBS)
test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
test-windows: windows
	scripts/wine-run $(WINDOWS)/bin/tvx_child.exe --prepare-prefix >/dev/null 2>&1 || true
	cd $(WINDOWS) && ctest --output-on-failure -j $(JOBS)

# Every leg runs; the target fails when any of them failed.
test: bootstrap
	@rc=0; \
	for leg in test-linux test-asan test-windows; do \
	  echo "==== $$leg"; \
	  $(MAKE) --no-print-directory $$leg || { echo "==== $$leg FAILED"; rc=1; }; \
	done; \
	if [ $$rc = 0 ]; then echo "==== all test legs passed"; fi; \
	exit $$rc

bench: bootstrap
	scripts/bench

clean:
	rm -rf build
