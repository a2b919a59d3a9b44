# The two commands a newcomer needs: `make demo` and `make test`. Everything else is CMake.
BUILD     ?= build
WIN32_DIR ?= $(BUILD)/win32
JOBS      ?= 2
CTEST_ARGS ?=

.PHONY: all build win32 test demo demo-stop bench fuzz format clean

all: build

# The program, its stand-in server and client library, and the tests (native build).
build:
	scripts/install-deps.sh build
	cmake -S . -B $(BUILD) -DWEBLOGON_WIN32_DIR=$(abspath $(WIN32_DIR))
	cmake --build $(BUILD) -j $(JOBS)

# The 32-bit Windows program and client library, cross-built with MinGW-w64.
win32:
	scripts/install-deps.sh win32
	cmake -S . -B $(WIN32_DIR) -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-i686.cmake)
	cmake --build $(WIN32_DIR) -j $(JOBS)

# Every test: unit tests, the programs as processes, the web server, the browser and Wine.
test:
	scripts/install-deps.sh
	$(MAKE) win32 build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The logon front end behind a real web server, on http://127.0.0.1:8080/ (Ctrl-C stops it).
demo:
	scripts/install-deps.sh build web
	$(MAKE) build
	scripts/demo.sh start $(abspath $(BUILD))

demo-stop:
	scripts/demo.sh stop $(abspath $(BUILD))

bench: build
	$(BUILD)/bin/weblogon_bench

# A libFuzzer build with clang, run for a minute on the request's input handling and rendering.
fuzz:
	scripts/install-deps.sh build fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -DWEBLOGON_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz_request
	mkdir -p $(BUILD)/fuzz/corpus && cp fuzz/corpus/* $(BUILD)/fuzz/corpus/
	$(BUILD)/fuzz/bin/fuzz_request -max_total_time=60 $(BUILD)/fuzz/corpus

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
