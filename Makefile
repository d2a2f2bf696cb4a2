# The two commands:
#   make demo   builds the library and runs the example host on its bundled board
#   make test   installs what is missing, builds everything and runs every test
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_WIN ?= build-win

.PHONY: all deps deps-windows build windows demo test test-native test-asan test-windows format

all: build

deps:
	scripts/install-deps.sh native

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/examples/example_host $(BUILD)/libpyrtessel.so

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DPYRTESSEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# Windows: pyrtessel.dll cross-built with mingw-w64 into $(BUILD_WIN), its
# tests run under wine64 (prefix in $(BUILD_WIN)/wine-prefix).
deps-windows:
	scripts/install-deps.sh native windows

windows: deps-windows
	cmake -S . -B $(BUILD_WIN) -G Ninja --no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
	cmake --build $(BUILD_WIN) -j $(JOBS)

test-windows: windows
	ctest --test-dir $(BUILD_WIN) --output-on-failure -j $(JOBS)

test: test-native test-asan test-windows

format:
	clang-format -i $$(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
