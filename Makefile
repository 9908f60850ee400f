# The two commands that do all the set-up: `make run` and `make test`.
# build/ always holds the program users get: run, demo and bench configure it with HERALD_TEST_BUILD off, so a
# cache left by an older test run cannot turn automation on there. The tests build in folders of their own
# (scripts/ci.sh: build-test/, build-asan/).
BUILD      ?= build
TEST_BUILD ?= build-test
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure build run demo test test-unit test-asan ui ui-test bench clean

deps:
	bash scripts/install-deps.sh

ui:
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHERALD_TEST_BUILD=OFF $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps ui build
	@if [ -x $(BUILD)/desktop/emberlane-herald ]; then $(BUILD)/desktop/emberlane-herald; \
	else echo "the program is not built yet"; exit 1; fi

demo: deps ui build
	bash scripts/demo.sh $(BUILD)

test: deps
	bash scripts/ci.sh

# The OCR goals of time and CPU hold for the build users get (RelWithDebInfo), which is timed too, in a folder of
# its own.
USER_BENCH_BUILD ?= build-bench-user
bench: deps ui
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHERALD_TEST_BUILD=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/bench.sh $(BUILD)
	cmake -S . -B $(USER_BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHERALD_TEST_BUILD=OFF $(CMAKE_ARGS)
	cmake --build $(USER_BENCH_BUILD) -j $(JOBS) --target ocr_bench ocr_hard_images_bench
	@echo "=== ocr_bench --timing-only in the build users get (RelWithDebInfo)"
	scripts/with-test-session.sh $(USER_BENCH_BUILD)/bench/ocr_bench --timing-only --engine both
	@echo "=== ocr_hard_images_bench in the build users get (RelWithDebInfo)"
	scripts/with-test-session.sh $(USER_BENCH_BUILD)/bench/ocr_hard_images_bench

# Builds the libFuzzer harnesses with clang in their own folder and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN_BUILD) build-tsan $(USER_BENCH_BUILD)
