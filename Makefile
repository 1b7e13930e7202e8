# The two set-up commands of the README: `make run` and `make test`.
# Each installs what is missing (Debian packages), builds and goes on.
SHELL := /bin/bash
BUILD ?= build
CMAKE_FLAGS ?=
CTEST_JOBS ?= 2

.PHONY: deps build run test test-asan test-tsan bench bench-relay soak test-windows clean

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
	@echo "Sessions on loopback (in-suite viewer):"
	build-bench/tests/e2e/session-soak --sessions 20 --throughput 5

# The relay: 10,000 idle TLS agents (RSS per connection) and the round trip
# of a request through it at 200 a second next to a bare echo.
bench-relay: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=ON
	cmake --build build-bench --target relay-bench
	build-bench/tests/relay/relay-bench 10000 2000

# 200 sessions in a row in one agent: memory, descriptors and threads must level off.
soak: build
	./$(BUILD)/tests/e2e/session-soak --sessions 200

test-windows:
	@scripts/install-deps.sh windows
	scripts/test-windows.sh

clean:
	rm -rf build build-asan build-tsan build-bench build-win
