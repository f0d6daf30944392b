# SPDX-License-Identifier: Apache-2.0
# Quick start: `make run` runs the agent, `make test` builds with sanitizers and runs every test.
# Each target installs missing Debian packages first.

JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 60
TEST_DIR    := build/test
RUN_DIR     := build/run
BENCH_DIR   := build/bench
FUZZ_DIR    := build/fuzz
CMAKE_GEN   := -G Ninja

.PHONY: deps run test build-test format-check bench fuzz install deb clean

deps:
	@scripts/install-deps

$(RUN_DIR)/build.ninja: | deps
	cmake -S . -B $(RUN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_TESTS=OFF

run: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS) --target korvel-agent
	$(RUN_DIR)/agent_app/korvel-agent $(ARGS)

$(TEST_DIR)/build.ninja: | deps
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON \
	  -DKORVEL_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"

build-test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# Unit tests run in parallel; lab tests one at a time after them: they share the machine-wide
# kernel neighbour table and ICMP limits, and a /20 sweep in one would evict another's entries.
TEST_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test: build-test
	cd $(TEST_DIR) && $(TEST_ENV) ctest --output-on-failure -L unit -j $(JOBS)
	cd $(TEST_DIR) && $(TEST_ENV) ctest --output-on-failure -L lab -j 1

# Fails when a source file differs from what clang-format makes of it.
format-check:
	scripts/check-format

bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF -DKORVEL_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BENCH_DIR)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVEL_FUZZ=ON -DKORVEL_TESTS=OFF -DKORVEL_APPS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

install: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS)
	cmake --install $(RUN_DIR)

# The Debian package (korvel-agent_<version>_<arch>.deb in build/run), built by CPack from a
# release build of the programs.
deb: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS) --target korvel-agent korvel
	cd $(RUN_DIR) && cpack -G DEB

clean:
	rm -rf build
