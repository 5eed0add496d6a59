# Entry points: `make run` plays the bundled demo, `make test` runs the whole suite.
# Both install what is missing first and never prompt.

BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_REL  ?= build-release
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# ccache keys on paths relative to the checkout, so a fresh clone anywhere
# reuses what any other checkout compiled.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: all deps build run server test test-main test-sanitize test-tsan test-fuzz test-format format bench \
	bench-frame bench-stability clean

all: build

deps:
	@tools/setup-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMW_BUILD_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/mopwright

# The reference server (backend, level sharing, crash reports) on a loopback
# port, with its data under the XDG data folder. Options go in SERVER_ARGS
# (see `make server SERVER_ARGS=--help`); the shipped levels take scores.
SERVER_ARGS ?=
server: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target mopwright-server
	$(BUILD)/bin/mopwright-server --levels content/levels2 $(SERVER_ARGS)

test: deps test-format test-main test-fuzz test-sanitize test-tsan

# Sources must follow .clang-format; `make format` rewrites them.
test-format: deps
	tools/format.sh --check

format:
	tools/format.sh

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
$(BUILD_SAN)/build.ninja:
	cmake -S . -B $(BUILD_SAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DMW_SANITIZE=ON -DMW_BUILD_BENCH=OFF

test-sanitize: deps $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) -L unit

# The threaded tests under ThreadSanitizer: a project of its own that
# compiles only what they need (tests/tsan/CMakeLists.txt lists them).
$(BUILD_TSAN)/build.ninja:
	cmake -S tests/tsan -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

test-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	ALSOFT_DRIVERS=null ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L tsan

# Every fuzz target (tools/run-*-fuzz.sh) under libFuzzer, sharing one
# budget of FUZZ_SECONDS in all; see tools/run-fuzz.sh to add a target.
FUZZ_SECONDS ?= 60
test-fuzz: deps
	tools/run-fuzz.sh $(FUZZ_SECONDS)

$(BUILD_REL)/build.ninja:
	cmake -S . -B $(BUILD_REL) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMW_BUILD_BENCH=ON

# Every benchmark with repetitions, then one summary table of each one's
# ratio to its floor and its target (bench/targets.txt; medians, CPU time).
# The repetitions of a program's benchmarks run interleaved in random order,
# so a benchmark and its floor see the same moments of a shared machine.
BENCH_REPS ?= 5
BENCH_OUT  := $(BUILD_REL)/bench-results
bench: deps $(BUILD_REL)/build.ninja
	cmake --build $(BUILD_REL) -j $(JOBS)
	@rm -rf $(BENCH_OUT) && mkdir -p $(BENCH_OUT)
	@for b in $(BUILD_REL)/bench/bench_*; do \
	  n=$$(basename $$b); n=$${n#bench_}; echo "== $$b"; \
	  $$b --benchmark_repetitions=$(BENCH_REPS) --benchmark_enable_random_interleaving=true \
	      --benchmark_report_aggregates_only=true \
	      --benchmark_out=$(BENCH_OUT)/$$n.json --benchmark_out_format=json || exit 1; \
	done
	@tools/bench-summary.sh $(BENCH_OUT)

# The whole frame on the real executable (frame profiler table), and the
# 10-minute stability run; both outside make test.
bench-frame: bench
	BUILD=$(BUILD_REL) bench/frame-bench.sh frames
bench-stability: bench
	BUILD=$(BUILD_REL) bench/frame-bench.sh stability 10

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_REL) $(BUILD_TSAN) build-fuzz
