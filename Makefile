# The two set-up commands of a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure studio build bench

# The factor on every test time limit: the environment's ZORV_TEST_TIME_SCALE, else one this machine
# calls for now (raised on two cores or under load). CTest keeps its limits in the build folder, so a
# new factor configures again.
TIME_SCALE := $(shell bash scripts/time-scale.sh)
export ZORV_TEST_TIME_SCALE := $(TIME_SCALE)

deps:
	bash scripts/install-deps.sh

# CMake runs once per build folder (and again for a new time factor); after that Ninja re-runs it by
# itself when a CMakeLists.txt or a globbed folder changes, so an unchanged tree goes straight to the
# build.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || ! grep -qx 'ZORV_TEST_TIME_SCALE:STRING=$(TIME_SCALE)' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -G Ninja -DZORV_TEST_TIME_SCALE=$(TIME_SCALE); fi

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
