# Set-up, build, test and benchmarks for velt on a fresh Debian machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PACKAGES := g++ cmake make pkg-config git tmux libssl-dev libsodium-dev \
	nlohmann-json3-dev libfmt-dev libutf8proc-dev libgtest-dev libgmock-dev \
	libbenchmark-dev

# Sub-makes print no "Entering directory" chatter.
MAKEFLAGS += --no-print-directory

.PHONY: setup build run test bench clean

setup:
	@scripts/setup $(PACKAGES)

$(BUILD_DIR)/CMakeCache.txt:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release > /dev/null

build: $(BUILD_DIR)/CMakeCache.txt
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# With no ARGS, velt's usage: the sentence surface it would start is not built yet.
ARGS ?= help

run: setup $(BUILD_DIR)/CMakeCache.txt
	@cmake --build $(BUILD_DIR) --target velt -j $(JOBS)
	@$(BUILD_DIR)/velt $(ARGS)

test: setup build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: setup build
	@set -e; found=0; for b in $(BUILD_DIR)/*_bench; do [ -x "$$b" ] || continue; \
	  found=1; echo "== $$b"; $$b; done; [ $$found = 1 ] || echo "no benchmarks built"

clean:
	rm -rf $(BUILD_DIR)
