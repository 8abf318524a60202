# Two commands set everything up on a fresh machine: `make run` and `make test`.
.PHONY: all bootstrap build build-dev web run demo test bench clean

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

bench: build
	@scripts/bench

clean:
	rm -rf build
