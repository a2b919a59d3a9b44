# The commands a newcomer needs: `make demo`, `make check` (the quick lane) and `make test` (all,
# what CI runs). Everything else is CMake.
BUILD     ?= build
WIN32_DIR ?= $(BUILD)/win32
SAN_DIR   ?= $(BUILD)/sanitize
FUZZ_SECONDS ?= 300
JOBS      ?= 2
CTEST_ARGS ?=

.PHONY: all build win32 sanitize check tidy package test demo demo-stop bench fuzz format clean

all: build

# The program, its stand-in server and client library, and the tests (native build).
build:
	scripts/install-deps.sh build
	cmake -S . -B $(BUILD) -DWEBLOGON_WIN32_DIR=$(abspath $(WIN32_DIR)) -DWEBLOGON_WERROR=ON \
	    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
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
	CC=clang CXX=clang++ cmake -S . -B $(SAN_DIR) -DWEBLOGON_FUZZ=ON -DWEBLOGON_WERROR=ON
	cmake --build $(SAN_DIR) -j $(JOBS)

# The quick lane, to run many times a day: the native build and its tests, all but the web
# server, browser and soak ones (label web) and the Windows build under Wine (label wine).
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE '^(web|wine)$$' $(CTEST_ARGS)

# clang-tidy (.clang-tidy) on the program's own sources; any finding is an error.
TIDY_SOURCES = $(filter-out %_test.cpp %-win32.cpp, \
    $(wildcard $(addsuffix /*.cpp,driver input vars gateway page common eci)))
tidy: build
	scripts/install-deps.sh tidy
	printf '%s\n' $(TIDY_SOURCES) | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD) --quiet

# The Debian packages weblogon and weblogon-standin, into $(BUILD)/packages/ (packaging/).
package: build
	scripts/install-deps.sh package
	rm -f $(BUILD)/packages/*.deb
	cd $(BUILD) && cpack -G DEB

# Every test: clang-tidy; unit tests, the programs as processes, the web server, the browser, the
# soak and Wine, the Debian packages (built by `make package` on a line of its own, installed and
# run by ctest's web_package_*); then the same suite (but Wine, which runs
# the Windows build) sanitized, with a short run of each fuzzer. The program itself is built with
# -Werror by gcc and by clang. The fuzzers' and the soak's figures are printed at the end.
test:
	scripts/install-deps.sh
	$(MAKE) win32 build sanitize tidy
	$(MAKE) package
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)
	cd $(SAN_DIR) && ctest --output-on-failure -j $(JOBS) -E '^win32' $(CTEST_ARGS)
	@scripts/test-figures.sh $(BUILD) $(SAN_DIR)

# The logon front end behind a real web server, on http://127.0.0.1:8080/ (Ctrl-C stops it).
# MODE=fastcgi runs the program as persistent FastCGI responders instead of CGI.
MODE ?= cgi
demo:
	scripts/install-deps.sh build demo
	$(MAKE) build
	WEBLOGON_MODE=$(MODE) scripts/demo.sh $(abspath $(BUILD))

demo-stop:
	scripts/services.sh stop $(abspath $(BUILD))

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
