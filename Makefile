# The two set-up commands of a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	bash scripts/build-web.sh
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run-studio.sh $(BUILD)

test: build
	bash scripts/run-tests.sh $(BUILD)
