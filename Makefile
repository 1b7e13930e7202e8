# The two set-up commands of the README: `make run` and `make test`.
# Each installs what is missing (Debian packages), builds and goes on.
SHELL := /bin/bash
BUILD ?= build
CMAKE_FLAGS ?=
CTEST_JOBS ?= 2

.PHONY: deps build run test test-quick test-asan test-tsan bench bench-relay soak windows test-windows fuzz format check-format clean

deps:
	@scripts/install-deps.sh core

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

# The relay on 127.0.0.1 with the viewer page, and the agent on this X display.
run: build
	scripts/run-local.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(CTEST_JOBS)

# The quick loop while working: every test but those labelled slow (whole
# programs, real WebRTC waits), which make test still runs.
test-quick: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(CTEST_JOBS) -LE slow

# The same suite under AddressSanitizer + UndefinedBehaviorSanitizer, and under ThreadSanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DTOLVANE_SANITIZE=address,undefined"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DTOLVANE_SANITIZE=thread"

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=ON
	cmake --build build-bench
	build-bench/bench/run-benchmarks
	build-bench/bench/x11-capture-bench
	@echo "WebRTC on loopback (in-suite viewer):"
	build-bench/bench/rtc-figures
	@echo "Sessions on loopback (in-suite viewer):"
	build-bench/tests/e2e/session-soak --sessions 20 --throughput 5
	@echo "The viewer page in Chromium, whole system on a private 1080p Xvfb (private network namespace):"
	TOLVANE_AGENT=build-bench/tolvane TOLVANE_RELAY=build-bench/tolvane-relay \
	  TOLVANE_SCREEN_PAINTER=build-bench/bench/x-screen-painter TOLVANE_CHROMIUM=$$(command -v chromium) \
	  tests/viewer/browser/in_private_network.sh node tests/system/viewer_bench.mjs

# The relay: 10,000 idle TLS agents (RSS per connection) and the round trip
# of a request through it at 200 a second next to a bare echo.
bench-relay: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=ON
	cmake --build build-bench --target relay-bench
	build-bench/tests/relay/relay-bench 10000 2000

# 200 sessions in a row in one agent: memory, descriptors and threads must level off.
soak: build
	./$(BUILD)/tests/e2e/session-soak --sessions 200

# Tolvane.exe for Windows in dist/, cross-built here with MinGW-w64 against
# dependencies built from Debian's source packages (cached outside the tree).
windows:
	@scripts/install-deps.sh windows
	scripts/build-windows.sh

# The Windows layer and a whole session of dist/Tolvane.exe under Wine.
test-windows: deps
	@scripts/install-deps.sh windows
	scripts/test-windows.sh

# Each libFuzzer harness for FUZZ_SECONDS (default 30) over a copy of fuzz/corpus.
fuzz:
	@scripts/install-deps.sh fuzz
	scripts/fuzz.sh

# clang-format over the tracked C++ files: in place, or only the list of those it would change.
format:
	@scripts/install-deps.sh format
	scripts/check-format.sh --fix

check-format:
	@scripts/install-deps.sh format
	scripts/check-format.sh

clean:
	rm -rf build build-asan build-tsan build-bench build-win build-fuzz dist
