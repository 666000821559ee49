# The two set-up commands of a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure studio build

deps:
	bash scripts/install-deps.sh

# CMake runs once per build folder; after that Ninja re-runs it by itself when a CMakeLists.txt or a
# globbed folder changes, so an unchanged tree goes straight to the build.
configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja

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
