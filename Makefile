# The two commands:
#   make demo   installs what is missing, builds, and runs pyrtessel-host on a
#               bundled example board, printing the decoded trace
#   make test   installs what is missing, builds everything and runs every test
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_WIN ?= build-win

DEMO_BOARD ?= examples/boards/linkmux_r.toml

.PHONY: all deps deps-windows build windows demo demo-c test test-native test-asan test-windows dist coverage test-fuzz format

all: build

deps:
	scripts/install-deps.sh native

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/pyrtessel-host run $(DEMO_BOARD)

# The minimal C host with its board built into the source.
demo-c: build
	$(BUILD)/examples/example_host $(BUILD)/libpyrtessel.so

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DPYRTESSEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DPYRTESSEL_BUILD_BENCHMARKS=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# Windows: pyrtessel.dll cross-built with mingw-w64 into $(BUILD_WIN), its
# tests run under wine64 (prefix in $(BUILD_WIN)/wine-prefix).
deps-windows:
	scripts/install-deps.sh native windows

windows: deps-windows
	cmake -S . -B $(BUILD_WIN) -G Ninja --no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
	  -DPYRTESSEL_NATIVE_BUILD=$(abspath $(BUILD))
	cmake --build $(BUILD_WIN) -j $(JOBS)

# The native build too: the Windows tool's output is compared with the
# native tool's on the same boards.
test-windows: build windows
	ctest --test-dir $(BUILD_WIN) --output-on-failure -j $(JOBS)

test: test-native test-asan test-windows test-fuzz

# The fuzz targets built with clang and libFuzzer in $(BUILD_FUZZ), each run
# for FUZZ_SECONDS on its committed corpus (tests/fuzz/run_fuzz.sh).
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 20
test-fuzz:
	scripts/install-deps.sh native fuzz
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYRTESSEL_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run_fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# Release archives in dist/ for Linux and Windows, reproducible (the time of
# the last commit is SOURCE_DATE_EPOCH unless it is set), each checked after
# packing: see scripts/dist.sh.
BUILD_DIST ?= build-dist
BUILD_DIST_WIN ?= build-dist-win
dist: deps-windows
	BUILD_DIST=$(BUILD_DIST) BUILD_DIST_WIN=$(BUILD_DIST_WIN) JOBS=$(JOBS) scripts/dist.sh

# Line and branch coverage of the library under the whole test suite, built
# with gcc --coverage at -O0 in $(BUILD_COV): see scripts/coverage.sh.
BUILD_COV ?= build-cov
coverage:
	BUILD_COV=$(BUILD_COV) JOBS=$(JOBS) scripts/coverage.sh

format:
	clang-format -i $$(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
