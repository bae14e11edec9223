# The top-level command layer: each target installs missing Debian build
# dependencies, configures the CMake preset it needs, builds and runs.
#   make run    - build, then list and render the bundled sample with emlhost
#   make test   - build and run the whole test suite
#   make asan   - the suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make linux32, make mingw32 - the suite on the 32-bit Linux and Windows targets
#   make robust - fuzz every target for a minute, then the thread-sanitizer test
#   make bench  - the stage benchmarks; make compare - the reader beside its peers
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
SAMPLE ?= samples/sample.eml

.PHONY: run test asan linux32 mingw32 robust bench compare deps build

deps:
	@scripts/install-deps.sh native

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $$(nproc)

run: build
	@build/default/emlhost list $(SAMPLE)
	@echo
	@build/default/emlhost text $(SAMPLE)

test: build
	@ctest --preset default -j $$(nproc)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $$(nproc)
	@ctest --preset asan -j $$(nproc)

linux32:
	@bash .ci/targets.sh linux32

mingw32:
	@bash .ci/targets.sh mingw32

robust:
	@bash .ci/robust.sh

bench:
	@scripts/install-deps.sh native bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $$(nproc)
	@data=$${EML_BENCH_DATA:-$${TMPDIR:-/tmp}/emlreader-bench}; \
	  [ -f "$$data/manifest.json" ] || python3 bench/gen_inputs.py --out "$$data"; \
	  EML_BENCH_DATA="$$data" build/bench/stage_bench

compare:
	@bench/compare
