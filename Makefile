# Thin wrapper over CMake. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: run test deps build build-asan bench clean

run: deps build
	cd $(BUILD)/src/app && ./pondmice

# The whole suite, on an optimised build and again under AddressSanitizer,
# UndefinedBehaviorSanitizer and the checked standard library.
test: deps build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

deps:
	./scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDMICE_PEER_BUILD=$(abspath $(ASAN_BUILD))
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPONDMICE_SANITIZE=ON -DPONDMICE_PEER_BUILD=$(abspath $(BUILD))
	cmake --build $(ASAN_BUILD) -j $(JOBS)

bench: deps build
	$(BUILD)/bench/world_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
