# Two commands set everything up on a fresh machine: `make run` and `make test`.
.PHONY: all bootstrap build build-dev build-arm64 web run demo test test-arm64 test-package package bench clean

all: build

# The C++ test build: dev (sanitizers), or ci (the same with warnings as
# errors, which .ci/run uses). Both live in build/dev.
PRESET ?= dev
export PRESET

bootstrap:
	@scripts/bootstrap

# The dashboard is compiled into the executable, so it is built first.
web: bootstrap
	@scripts/build-web

build: bootstrap web
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@ln -sf release/corvane-hub build/corvane-hub
	@echo "built build/corvane-hub"

build-dev: bootstrap web
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run

demo: build
	@scripts/run --demo

test: build-dev
	@scripts/test

# The C++ tests built and run under ThreadSanitizer (build/tsan), the hub
# executable they start included.
.PHONY: test-tsan
test-tsan: bootstrap web
	@scripts/test-tsan

bench: build
	@scripts/bench

# 64-bit Arm: cross build into build/arm64, tests under qemu.
build-arm64: bootstrap web
	@scripts/build-arm64

test-arm64: build-arm64
	@scripts/test-arm64

# Debian packages for amd64 (build/release) and arm64 (build/arm64), in
# build/packages/.
package: build build-arm64
	@scripts/package

# Installs the amd64 package into a throw-away root and runs the service.
test-package: package
	@tests/package/run

clean:
	rm -rf build

# clang 19's lock analysis over every library and executable
# (build/thread-safety): fails where a field is touched without the mutex
# it is guarded by. Builds only; nothing runs.
.PHONY: thread-safety
thread-safety: bootstrap web
	@cmake --preset thread-safety >/dev/null
	@cmake --build --preset thread-safety

# libFuzzer targets (fuzz/, clang 19, build/fuzz), each run FUZZ_SECONDS
# seconds (default 120) in turn; fails on any crash, leak or timeout.
.PHONY: fuzz
fuzz: bootstrap
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz
