# The top-level command layer: each target installs missing Debian build
# dependencies, configures the CMake preset it needs, builds and runs.
#   make run    - build, then run the command-line host on the bundled sample
#   make test   - build and run the whole test suite
#   make asan   - the suite under AddressSanitizer and UndefinedBehaviorSanitizer
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
SAMPLE ?= samples/sample.eml

.PHONY: run test asan deps build

deps:
	@scripts/install-deps.sh native

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@if [ -x build/default/emlhost ]; then \
	  build/default/emlhost list $(SAMPLE) && build/default/emlhost text $(SAMPLE); \
	else \
	  build/default/emldriver $(SAMPLE); \
	fi

test: build
	@ctest --preset default -j $$(nproc)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan -j $$(nproc)
