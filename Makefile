# The commands people type. CMake does the building.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
FUZZ_ONLY ?=
FUZZ_CXX ?= clang++-19

.PHONY: all deps build demo test build-asan lint fuzz install deb clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

# The client against a local fake provider with a real WireGuard server, in
# two throwaway network namespaces: needs root, `ip netns` and /dev/net/tun.
# Builds only the two programs it runs.
demo: deps
	@bash scripts/demo.sh --check
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS cmake --build build -j $(JOBS) --target quorvix-wg fake-provider
	@bash scripts/demo.sh build

build-asan: deps
	@cmake -S . -B build-asan -DQUORVIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)

# The style checks, every test, then every test again against the sanitizer
# build.
test: build build-asan lint
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# clang-tidy (.clang-tidy: checks for real faults and the naming rule of
# CONTRIBUTING.md) on every C++ file the sanitizer build compiles, headers
# included, and clang-format (.clang-format) on every C++ file; any finding
# fails.
lint: deps
	@cmake -S . -B build-asan -DQUORVIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@run-clang-tidy-19 -p build-asan -j $(JOBS) -quiet '$(CURDIR)/(src|tests|tools|fuzz)/' \
	  >build-asan/lint.log 2>&1 || { grep -E -A3 ': (error|warning):' build-asan/lint.log; \
	  echo "lint: clang-tidy found the above (all of it in build-asan/lint.log)" >&2; exit 1; }
	@clang-format-19 --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')
	@echo "lint: clean"

# Every harness in fuzz/ (or those named in FUZZ_ONLY) under libFuzzer with
# ASan and UBSan, FUZZ_SECONDS each, one after another. New inputs collect
# in build-fuzz/corpus, findings in build-fuzz/findings; copy the ones worth
# keeping into fuzz/corpus.
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DQUORVIX_FUZZ=ON \
	  -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_ONLY)

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

# build/quorvix-wg_VERSION_ARCH.deb, with CPack's DEB generator.
deb: build
	@cd build && cpack -G DEB --config CPackConfig.cmake

clean:
	rm -rf build build-asan build-fuzz
