# Thin wrapper over CMake and Ninja. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FONT_FUZZ_BUILD ?= build-font-fuzz
# The suite's run of the font fuzzer; a longer one is `make fuzz-font FONT_FUZZ_SECONDS=3600`.
FONT_FUZZ_SECONDS ?= 60
SNAPSHOT_FUZZ_BUILD ?= build-snapshot-fuzz
# The suite's run of the snapshot loader's fuzzer; `make fuzz-snapshots
# SNAPSHOT_FUZZ_SECONDS=3600` for a long one.
SNAPSHOT_FUZZ_SECONDS ?= 45
WEB_BUILD ?= build-web
# A test's time limit where the test sets none of its own (the recorded world hashes in the
# sanitizer build take the longest).
TEST_TIMEOUT ?= 900
WEB_PORT ?= 8000
# Debian's emscripten finds its JavaScript tools (acorn and others) through NODE_PATH.
EMSCRIPTEN_ENV = NODE_PATH=/usr/share/nodejs

.PHONY: run test deps build build-asan build-font-fuzz fuzz-font build-snapshot-fuzz \
    fuzz-snapshots bench bench-web clean web serve-web python docs

# configure(dir, options[, wrapper]): Ninja, with CMake's own chatter cut to warnings; the
# wrapper (emcmake for the browser build) runs cmake. A directory configured earlier for
# another generator starts its cache afresh.
define configure
	@if [ -f $(1)/CMakeCache.txt ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $(1)/CMakeCache.txt; then \
	    rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; fi
	$(3) cmake -S . -B $(1) -G Ninja --log-level=WARNING $(2)
endef

# Only the program and its font, so that a fresh clone shows its window in seconds.
run: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDMICE_PEER_BUILD=$(abspath $(ASAN_BUILD)))
	cmake --build $(BUILD) -j $(JOBS) --target pondmice
	cd $(BUILD)/src/app && ./pondmice

# The whole suite, on an optimised build and again under AddressSanitizer,
# UndefinedBehaviorSanitizer and the checked standard library; the world's tests once more
# in WebAssembly under Node, and the page in headless Chromium (from the optimised build);
# then short runs of the font and snapshot fuzzers, which fail the suite on any crash, leak
# or hang they find. First, every C++ file must be as clang-format writes it, and the guide
# builds in strict mode (its examples and links are the optimised build's ctest docs_*).
test: deps web build build-asan build-font-fuzz build-snapshot-fuzz
	./scripts/check-format.sh
	$(MAKE) --no-print-directory docs
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)
	ctest --test-dir $(WEB_BUILD) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)
	./scripts/fuzz-font.sh $(FONT_FUZZ_BUILD) $(FONT_FUZZ_SECONDS)
	./scripts/fuzz-snapshots.sh $(SNAPSHOT_FUZZ_BUILD) $(SNAPSHOT_FUZZ_SECONDS)

deps:
	./scripts/install-deps.sh

# The guide, docs/ as a static site with search, in $(BUILD)/site (never in docs/): a link to
# a page or picture that is not there fails it.
docs: deps
	mkdocs build --strict --quiet --config-file mkdocs.yml --site-dir $(abspath $(BUILD))/site
	@echo "the guide: $(abspath $(BUILD))/site/index.html"

# The Python module, the package pondmice in $(BUILD)/python (PYTHONPATH=$(BUILD)/python
# imports it), with the lab beside it for its tests (ctest -R python_).
python: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDMICE_PEER_BUILD=$(abspath $(ASAN_BUILD)) \
	    -DPONDMICE_WEB_DIR=$(CURDIR)/$(WEB_BUILD)/web)
	cmake --build $(BUILD) -j $(JOBS) --target pondmice_python pondmice-lab
	@echo "PYTHONPATH=$(abspath $(BUILD))/python /usr/bin/python3 imports pondmice"

build:
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDMICE_PEER_BUILD=$(abspath $(ASAN_BUILD)) \
	    -DPONDMICE_WEB_DIR=$(CURDIR)/$(WEB_BUILD)/web)
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DPONDMICE_SANITIZE=ON -DPONDMICE_PEER_BUILD=$(abspath $(BUILD)))
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, for the font
# loader only.
build-font-fuzz:
	$(call configure,$(FONT_FUZZ_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPONDMICE_FONT_FUZZ=ON \
	    -DPONDMICE_TESTS=OFF -DPONDMICE_BENCH=OFF)
	cmake --build $(FONT_FUZZ_BUILD) -j $(JOBS) --target font_fuzz

fuzz-font: deps build-font-fuzz
	./scripts/fuzz-font.sh $(FONT_FUZZ_BUILD) $(FONT_FUZZ_SECONDS)

# The snapshot loader under libFuzzer, the headless world built with clang and the
# sanitizers; the kept corpus itself is replayed by ctest in both builds above.
build-snapshot-fuzz:
	$(call configure,$(SNAPSHOT_FUZZ_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPONDMICE_HEADLESS=ON \
	    -DPONDMICE_TESTS=OFF -DPONDMICE_SANITIZE=ON -DPONDMICE_FUZZ=ON)
	cmake --build $(SNAPSHOT_FUZZ_BUILD) -j $(JOBS) --target snapshot_fuzz

fuzz-snapshots: deps build-snapshot-fuzz
	./scripts/fuzz-snapshots.sh $(SNAPSHOT_FUZZ_BUILD) $(SNAPSHOT_FUZZ_SECONDS)

# The program for the browser: one static folder, $(WEB_BUILD)/web, for any static host.
web: deps
	./scripts/fetch-web-sources.sh $(WEB_BUILD)/sources
	$(call configure,$(WEB_BUILD),-DCMAKE_BUILD_TYPE=Release -DPONDMICE_WEB_SOURCES=$(abspath $(WEB_BUILD)/sources),$(EMSCRIPTEN_ENV) emcmake)
	$(EMSCRIPTEN_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# Serves that folder: on this machine only by default (http://127.0.0.1:$(WEB_PORT)/), or to
# a classroom's network with HOST=0.0.0.0, where the others open this machine's address.
HOST ?= 127.0.0.1
serve-web: web
	@if [ "$(HOST)" = "0.0.0.0" ]; then \
	    echo "pondmice on every network of this machine, port $(WEB_PORT): open" \
	         "http://ADDRESS:$(WEB_PORT)/dish.html with one of these addresses:"; \
	    hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9.]+$$' | sed 's/^/  /'; \
	else echo "pondmice at http://$(HOST):$(WEB_PORT)/"; fi
	@echo "(Ctrl-C ends the server)"
	/usr/bin/python3 -m http.server $(WEB_PORT) --bind $(HOST) --directory $(WEB_BUILD)/web

# The benchmarks, each pinned to one core (BENCH_CORE) and each printing its floor beside
# its figures; the frame and program benchmarks run under a private X server, once on the
# classic SDL and once on sdl12-compat. About three minutes in all.
BENCH_CORE ?= 2
# -noreset: the classic SDL connects to X once to test it and again for real; a fresh server
# whose only client leaves resets, and the second connection then fails now and then.
BENCH_X = xvfb-run -a -s '-screen 0 1024x768x24 -noreset'
SDL12_COMPAT = /usr/lib/$(shell gcc -print-multiarch)/sdl12-compat
bench: deps build
	taskset -c $(BENCH_CORE) $(BUILD)/bench/world_bench
	$(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/frame_bench
	LD_LIBRARY_PATH=$(SDL12_COMPAT) $(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/frame_bench
	$(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/program_bench
	LD_LIBRARY_PATH=$(SDL12_COMPAT) $(BENCH_X) taskset -c $(BENCH_CORE) $(BUILD)/bench/program_bench --ticked-days 5000
	taskset -c $(BENCH_CORE) /usr/bin/python3 bench/plot_bench.py --lab $(BUILD)/src/lab/pondmice-lab

# The page in headless Chromium beside the desktop program, ticked and unticked, same seed
# and days, and the sizes of the browser build's files. Longer spans: WEB_BENCH_OPTIONS.
WEB_BENCH_OPTIONS ?= --from-day 2000 --to-day 60000 --timeout 250
bench-web: deps web build
	/usr/bin/python3 bench/web_speed.py --web-dir $(WEB_BUILD)/web --exe $(BUILD)/src/app/pondmice $(WEB_BENCH_OPTIONS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FONT_FUZZ_BUILD) $(SNAPSHOT_FUZZ_BUILD) $(WEB_BUILD)
