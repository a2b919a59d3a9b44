# The two commands a newcomer needs: `make demo` and `make test`. Everything else is CMake.
BUILD     ?= build
WIN32_DIR ?= $(BUILD)/win32
SAN_DIR   ?= $(BUILD)/sanitize
FUZZ_SECONDS ?= 300
JOBS      ?= 2
CTEST_ARGS ?=

.PHONY: all build win32 sanitize test demo demo-stop bench fuzz format clean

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

# Everything again with clang, AddressSanitizer and UndefinedBehaviorSanitizer, tests included,
# and the fuzz targets as libFuzzer programs.
sanitize:
	scripts/install-deps.sh build fuzz
	CC=clang CXX=clang++ cmake -S . -B $(SAN_DIR) -DWEBLOGON_FUZZ=ON
	cmake --build $(SAN_DIR) -j $(JOBS)

# Every test: unit tests, the programs as processes, the web server, the browser, the soak and
# Wine; then the same suite (but Wine, which runs the Windows build) sanitized, with a short run
# of each fuzzer. The fuzzers' and the soak's figures are printed at the end.
test:
	scripts/install-deps.sh
	$(MAKE) win32 build sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)
	cd $(SAN_DIR) && ctest --output-on-failure -j $(JOBS) -E '^win32' $(CTEST_ARGS)
	@scripts/test-figures.sh $(BUILD) $(SAN_DIR)

# The logon front end behind a real web server, on http://127.0.0.1:8080/ (Ctrl-C stops it).
demo:
	scripts/install-deps.sh build demo
	$(MAKE) build
	scripts/demo.sh start $(abspath $(BUILD))

demo-stop:
	scripts/demo.sh stop $(abspath $(BUILD))

# A request's cost against the cheapest program that answers it, and the hot paths in process;
# writes docs/PERFORMANCE.md. Measures the build `make` makes, as it is deployed.
bench:
	scripts/install-deps.sh build bench
	$(MAKE) build
	scripts/bench.sh $(BUILD)

# Each fuzzer for FUZZ_SECONDS (default 300) on a copy of its seeds, one after the other.
FUZZ_TARGETS = decode render request frame
fuzz: sanitize
	for t in $(FUZZ_TARGETS); do \
	    fuzz/run-fuzzer.sh $(SAN_DIR)/bin/fuzz_$$t fuzz/corpus/$$t $(SAN_DIR)/fuzz/long/$$t \
	        $(FUZZ_SECONDS) || exit 1; \
	done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
