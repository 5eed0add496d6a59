# Entry points: `make run` plays the bundled demo, `make test` runs the whole suite.
# Both install what is missing first and never prompt.

BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_REL  ?= build-release
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build run server test test-main test-sanitize test-fuzz test-format format bench clean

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

test: deps test-main test-fuzz test-sanitize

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

# The file readers under libFuzzer, each for a bounded time (FUZZ_SECONDS):
# levels and diffs, replays, sounds, plug-in blobs, particle data, sprite sets,
# crash reports, settings files and serialized objects.
FUZZ_SECONDS ?= 10
test-fuzz: deps
	tools/run-level-fuzz.sh $(FUZZ_SECONDS)
	tools/run-replay-fuzz.sh $(FUZZ_SECONDS)
	tools/run-sound-fuzz.sh $(FUZZ_SECONDS)
	tools/run-plugin-fuzz.sh $(FUZZ_SECONDS)
	tools/run-fx-fuzz.sh $(FUZZ_SECONDS)
	tools/run-sprite-fuzz.sh $(FUZZ_SECONDS)
	tools/run-crash-fuzz.sh $(FUZZ_SECONDS)
	tools/run-persist-fuzz.sh $(FUZZ_SECONDS)
	tools/run-font-fuzz.sh $(FUZZ_SECONDS)

$(BUILD_REL)/build.ninja:
	cmake -S . -B $(BUILD_REL) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMW_BUILD_BENCH=ON

bench: deps $(BUILD_REL)/build.ninja
	cmake --build $(BUILD_REL) -j $(JOBS)
	@for b in $(BUILD_REL)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_REL) build-fuzz
