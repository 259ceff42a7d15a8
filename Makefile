# TARVEX: top-level commands.  See README.md.
#   make demo    build the Linux library and run the example host program
#   make test    Linux tests, the same under ASan+UBSan, Windows tests under Wine
#   make bench   the side-by-side benchmark with other engines (bench/RESULTS.md)
#   make linux | asan | windows   build one leg
#   make install [PREFIX=/usr/local]   install the Linux build
#   make install-windows PREFIX=dir    install the Windows build
#   make fuzz    the libFuzzer build (clang) of the damaged-file harness
#   make soak [SOAK_SECONDS=600]   the fuzzer for that long, then every
#                reliability sweep at every call, the long lock stress run
#                and the long kill sweep of transactions (long)
#   make test-pending   the reliability tests of faults not fixed yet (fail)
#   WERROR=ON    treat compiler warnings as errors (CI sets it)

JOBS ?= $(shell nproc)
WERROR ?= OFF
LINUX   := build/linux
ASAN    := build/asan
WINDOWS := build/windows
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_WERROR=$(WERROR)
PREFIX ?= /usr/local

.PHONY: all demo bench test test-linux test-asan test-windows linux asan windows install install-windows \
        bootstrap bootstrap-linux bootstrap-windows clean

all: linux

# What each target needs (scripts/bootstrap): the Linux legs no Wine or
# mingw, the Windows leg no 32-bit Linux toolchain, `make test` all of it.
bootstrap:
	@scripts/bootstrap
bootstrap-linux:
	@scripts/bootstrap linux
bootstrap-windows:
	@scripts/bootstrap windows

# Each build configures its folder first (quick when nothing changed), so a
# changed setting such as WERROR reaches a folder that exists already.
linux: bootstrap-linux
	cmake -S . -B $(LINUX) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(LINUX) -j $(JOBS)
asan: bootstrap-linux
	cmake -S . -B $(ASAN) $(CMAKE_FLAGS) -DTVX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
windows: bootstrap-windows
	cmake -S . -B $(WINDOWS) $(CMAKE_FLAGS) \
	  $(if $(wildcard $(WINDOWS)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS)

install: linux
	cmake --install $(LINUX) --prefix $(PREFIX)
install-windows: windows
	cmake --install $(WINDOWS) --prefix $(PREFIX)

demo: linux
	cd $(LINUX)/bin && ./demo

test-linux: linux
	cd $(LINUX) && ctest --output-on-failure -j $(JOBS)
test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
test-windows: windows
	scripts/wine-run $(WINDOWS)/bin/tvx_child.exe --prepare-prefix >/dev/null 2>&1 || true
	@# Under a heavy load Wine now and then ends a test process with a crash
	@# after its last test has passed (seen in processes that only skipped);
	@# the failed tests run once more, on their own, and the log shows both.
	cd $(WINDOWS) && (ctest --output-on-failure -j $(JOBS) || \
	  (echo "==== test-windows: running the failed tests once more" && ctest --rerun-failed --output-on-failure))

# Every leg runs; the target fails when any of them failed.
test: bootstrap
	@rc=0; \
	for leg in test-linux test-asan test-windows; do \
	  echo "==== $$leg"; \
	  $(MAKE) --no-print-directory $$leg || { echo "==== $$leg FAILED"; rc=1; }; \
	done; \
	if [ $$rc = 0 ]; then echo "==== all test legs passed"; fi; \
	exit $$rc

bench:  # scripts/bench installs what it needs (scripts/bootstrap --bench)
	scripts/bench

clean:
	rm -rf build

# ---- reliability: fuzzing, soak, pending tests ------------------------------
FUZZ    := build/fuzz
PENDING := build/pending
SOAK_SECONDS ?= 600

.PHONY: fuzz soak test-pending bootstrap-fuzz

bootstrap-fuzz:
	@scripts/bootstrap fuzz

$(FUZZ)/CMakeCache.txt: | bootstrap-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(CMAKE_FLAGS) -DTVX_FUZZ=ON -DTVX_SANITIZE=ON -DTVX_TESTS=OFF
$(PENDING)/CMakeCache.txt: | bootstrap-linux
	cmake -S . -B $(PENDING) $(CMAKE_FLAGS) -DTVX_RELIABILITY_PENDING=ON

fuzz: bootstrap-fuzz $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS) --target tvx_fuzz tvx_fuzz_corpus

# The corpus is made afresh; what the fuzzer adds stays in $(FUZZ)/found.
soak: fuzz linux
	rm -rf $(FUZZ)/corpus && $(FUZZ)/bin/tvx_fuzz_corpus $(FUZZ)/corpus
	mkdir -p $(FUZZ)/found
	cd $(FUZZ) && ASAN_OPTIONS=detect_leaks=1 ./bin/tvx_fuzz -max_total_time=$(SOAK_SECONDS) -max_len=1200000 \
	  -timeout=60 -rss_limit_mb=3072 -print_final_stats=1 found corpus
	cd $(LINUX) && TVX_SOAK=1 ./bin/tvx_reliability_tests
	cd $(LINUX) && TVX_SOAK=1 ./bin/tvx_multiuser_tests --gtest_filter='*LockStress*'
	cd $(LINUX) && TVX_SOAK=1 ./bin/tvx_trans_tests --gtest_filter='*KillSweep*'

test-pending: bootstrap-linux $(PENDING)/CMakeCache.txt
	cmake --build $(PENDING) -j $(JOBS) --target tvx_reliability_tests tvx_child
	cd $(PENDING) && ./bin/tvx_reliability_tests
