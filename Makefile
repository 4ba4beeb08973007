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

# The benchmarks, each pinned to one core (BENCH_CORE) and each printing its floor beside
# its figures; the frame and program benchmarks run under a private X server, once on the
# classic SDL and once on sdl12-compat. About a minute in all.
BENCH_CORE ?= 2
BENCH_X = xvfb-run -a -s '-screen 0 1024x768x24'
SDL12_COMPAT = /usr/lib/$(shell gcc -print-multiarch)/sdl12-compat
bench: deps build
	taskset -c $(BENCH_CORE) $(BUILD)/bench/world_bench
	$(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/frame_bench
	LD_LIBRARY_PATH=$(SDL12_COMPAT) $(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/frame_bench
	$(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/program_bench
	LD_LIBRARY_PATH=$(SDL12_COMPAT) $(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/program_bench --ticked-days 5000

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
