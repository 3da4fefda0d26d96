# Zorvik: the two commands a fresh machine needs are `make run` and `make test`.
JOBS ?= $(shell nproc)
GENERATOR := -G Ninja
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan
FUZZ_TIMEOUT ?= 10
FUZZ_SECONDS ?= 60

.PHONY: deps run build test test-tsan test-fuzz-build bench fuzz format clean

deps:
	@scripts/install-deps

$(RELEASE_DIR)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

build: deps
	cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/ZorvikApp/ZorvikApp

# Tests run an optimised build with assertions left on (without debug
# information and benchmarks, to keep CI short), then the thread sanitizer
# build of the tests marked for it. The fuzz targets are built (clang), not
# run, so one that no longer links fails here rather than at `make fuzz`.
test: deps
	cmake -S . -B $(TEST_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DZORVIK_ASSERTIONS=ON -DZORVIK_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	$(MAKE) test-fuzz-build
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) test-tsan

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DZORVIK_ASSERTIONS=ON -DZORVIK_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target zorvik_tsan_tests
	ctest --test-dir $(TSAN_DIR) --output-on-failure --no-tests=error -j $(JOBS) -L tsan

test-fuzz-build: deps
	FUZZ_JOBS=$(JOBS) scripts/run-fuzzers --build-only

bench: build
	scripts/run-benchmarks $(RELEASE_DIR)

# Each target runs FUZZ_SECONDS; each input may take FUZZ_TIMEOUT seconds,
# and a slower one is a finding.
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TIMEOUT=$(FUZZ_TIMEOUT) FUZZ_JOBS=$(JOBS) scripts/run-fuzzers

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
