# make show   - install what is missing, build, run the show
# make check  - install what is missing, build, run every test
# make bench  - build and run the benchmarks
# make debug-check - the tests under AddressSanitizer and UBSan
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap build show check bench debug-check clean

all: build

bootstrap:
	@sh tools/bootstrap.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: bootstrap $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

show: build
	sh tools/show.sh $(BUILD)

check: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/benchmarks

debug-check: bootstrap
	cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-debug -j $(JOBS)
	cd build-debug && ctest -j $(JOBS) --output-on-failure --timeout 1200

clean:
	rm -rf $(BUILD) build-debug
