# Set-up, build, test and benchmarks for velt on a fresh Debian machine.
BUILD_DIR ?= build
# The fuzz targets (clang, libFuzzer) and the sanitizer build of the suite
# have folders of their own.
FUZZ_DIR ?= build-fuzz
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
# make fuzz: seconds of fuzzing per target; make test: seconds per target
# after its corpus.
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 3
# The Debian packages each command needs; each set-up installs only what is
# missing. Building and running velt:
RUN_PACKAGES := g++ cmake make pkg-config git libssl-dev libsodium-dev \
	nlohmann-json3-dev libfmt-dev libutf8proc-dev
# The suite (make test, sanitize, tsan) adds the test framework, a real
# terminal (tmux), the manual page read back (man-db, groff-base), syncthing
# for two devices keeping one vault in step, and clang-format for the
# formatting check.
TEST_PACKAGES := $(RUN_PACKAGES) libgtest-dev libgmock-dev tmux man-db groff-base \
	syncthing clang-format
# The fuzz targets (make fuzz, and make test's few seconds of each): clang
# with its runtime (libFuzzer and the sanitizers) of Debian's default clang,
# the versionless packages so that the two always match, and llvm's
# symbolizer for the reports.
FUZZ_PACKAGES := $(RUN_PACKAGES) clang libclang-rt-dev llvm
BENCH_PACKAGES := $(RUN_PACKAGES) libbenchmark-dev

# Sub-makes print no "Entering directory" chatter.
MAKEFLAGS += --no-print-directory

# make install: where velt, its manual page and its completions go
# ($(DESTDIR)$(PREFIX)/bin, share/man/man1, share/bash-completion and
# share/zsh/site-functions).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: setup setup-test setup-fuzz setup-bench build run install test bench fuzz fuzz-build \
	fuzz-seeds sanitize tsan format format-check clean

setup:
	@scripts/setup $(RUN_PACKAGES)

setup-test:
	@scripts/setup $(TEST_PACKAGES)

setup-fuzz:
	@scripts/setup $(FUZZ_PACKAGES)

setup-bench:
	@scripts/setup $(BENCH_PACKAGES)

CONFIGURE := cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release > /dev/null

$(BUILD_DIR)/CMakeCache.txt:
	@$(CONFIGURE)

build: $(BUILD_DIR)/CMakeCache.txt
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# With no ARGS, velt alone: on a terminal it asks which folder is your Velt
# (or makes one) and opens the full screen.
ARGS ?=

run: setup $(BUILD_DIR)/CMakeCache.txt
	@cmake --build $(BUILD_DIR) --target velt -j $(JOBS)
	@$(BUILD_DIR)/velt $(ARGS)

install: $(BUILD_DIR)/CMakeCache.txt
	@cmake --build $(BUILD_DIR) --target velt manpage -j $(JOBS)
	@DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The suite, then every fuzz target over its corpus and its regression
# inputs and a few seconds of new ones, then the formatting check. The build
# is configured anew first, to take up a test framework just installed.
test:
	@scripts/setup $(sort $(TEST_PACKAGES) $(FUZZ_PACKAGES))
	@$(CONFIGURE)
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@$(MAKE) fuzz-build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@scripts/fuzz check $(FUZZ_DIR) $(FUZZ_CHECK_SECONDS)
	@scripts/format check

# Every C++ file of the tree formatted with the repository's .clang-format
# (make format), or those that are not named (make format-check).
format:
	@scripts/setup clang-format
	@scripts/format apply

format-check:
	@scripts/setup clang-format
	@scripts/format check

$(FUZZ_DIR)/CMakeCache.txt:
	@cmake -S . -B $(FUZZ_DIR) -DVELT_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
	  > /dev/null

fuzz-build: setup-fuzz $(FUZZ_DIR)/CMakeCache.txt
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

# Every target (or those named in FUZZ_TARGETS) for FUZZ_SECONDS; what they
# find joins fuzz/corpus, minimised.
fuzz: fuzz-build
	@scripts/fuzz run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Makes the seed corpora anew from a carrier that velt makes.
fuzz-seeds: build fuzz-build
	@scripts/fuzz-seeds $(BUILD_DIR)/velt $(FUZZ_DIR)/make_seeds fuzz/corpus

$(SANITIZE_DIR)/CMakeCache.txt:
	@cmake -S . -B $(SANITIZE_DIR) -DVELT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" > /dev/null

# The whole suite, unit and end-to-end, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
sanitize: setup-test $(SANITIZE_DIR)/CMakeCache.txt
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

$(TSAN_DIR)/CMakeCache.txt:
	@cmake -S . -B $(TSAN_DIR) -DVELT_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" > /dev/null

# The tests of many tasks and processes at once under ThreadSanitizer, velt
# itself built with it too: the daemon's module tests, the pool's and those
# of its users (loading, gathering, reading ahead), and the end-to-end
# tests of the daemon under load, its shutdown, and writers side by side. A
# race ends the process that finds it.
TSAN_E2E := DaemonStress.*:DaemonLife.*:Concurrency.*:ConcurrentInit.*
TSAN_SESSION := LiveTest.*ReadingAhead*:LiveTest.EveryObjectRead*
tsan: setup-test $(TSAN_DIR)/CMakeCache.txt
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target velt daemon_test base_test ledger_test \
	  session_test e2e_test
	cd $(TSAN_DIR) && export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 && \
	  ./daemon_test && ./base_test --gtest_filter='Tasks.*' && \
	  ./ledger_test --gtest_filter='LoadTest.*' && \
	  ./session_test --gtest_filter='$(TSAN_SESSION)' && \
	  VELT_BIN=$$PWD/velt ./e2e_test --gtest_filter='$(TSAN_E2E)'

bench: setup-bench
	@$(CONFIGURE)
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@set -e; found=0; for b in $(BUILD_DIR)/*_bench; do [ -x "$$b" ] || continue; \
	  found=1; echo "== $$b"; $$b; done; [ $$found = 1 ] || echo "no benchmarks built"

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
