# The two set-up commands of a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure studio build bench

deps:
	bash scripts/install-deps.sh

# CMake runs once per build folder; after that Ninja re-runs it by itself when a CMakeLists.txt or a
# globbed folder changes, so an unchanged tree goes straight to the build. The factor on the tests'
# time limits is no part of it: scripts/run-tests.sh reads the machine when the tests start and
# sets CTest's limits from it then.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

# What the studio needs: the host program and the application library it loads (with the viewer
# page, which the library's build bundles from web/).
studio: configure
	cmake --build $(BUILD) -j $(JOBS) --target zorv_studio

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: studio
	bash scripts/run-studio.sh $(BUILD)

test: build
	JOBS=$(JOBS) bash scripts/run-tests.sh $(BUILD)

# The benchmark programs (bench/): no test needs them, so `build` leaves them out.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benches
