# make show   - install what is missing, build, run the show
# make check  - install what is missing, build, run every test
# make bench  - build and run the benchmarks
# make debug-check - the tests under AddressSanitizer and UBSan
# make fuzz-song - the song loader under libFuzzer, ASan and UBSan (clang; FUZZ_SECONDS, default 300)
# make fuzz-config - the player's command-line, response-file and configuration parsers and the
#                   setup's settings-file reader, the same way (FUZZ_JOBS processes, default 4)
# make fuzz-programs - the whole show with one byte of a program file damaged, 150 runs per file
#                   (FUZZ_RUNS, FUZZ_SEED)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap build show check bench debug-check fuzz-build fuzz-song fuzz-config fuzz-programs clean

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
	@sh tools/bootstrap.sh bench || echo "bench: openmpt123 or Xvfb missing; those comparisons are skipped"
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/benchmarks

debug-check: bootstrap
	cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-debug -j $(JOBS)
	cd build-debug && ctest -j $(JOBS) --output-on-failure --timeout 1200

FUZZ_SECONDS ?= 300
fuzz-build: bootstrap
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DPEL_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link -Wno-unknown-warning-option"

fuzz-song: fuzz-build
	cmake --build build-fuzz -j $(JOBS) --target fuzz_song_load fuzz_song_seeds
	mkdir -p build-fuzz/song-corpus
	build-fuzz/tests/player_song/fuzz_song_seeds build-fuzz/song-corpus
	build-fuzz/tests/player_song/fuzz_song_load -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	  -max_len=200000 build-fuzz/song-corpus

# The machine keeps its own memory from one input to the next, so leaks are
# not looked for; FUZZ_JOBS processes fuzz side by side on one corpus, each
# logging to build-fuzz/fuzz-N.log.
FUZZ_JOBS ?= 4
fuzz-config: fuzz-build
	cmake --build build-fuzz -j $(JOBS) --target fuzz_config fuzz_config_seeds
	mkdir -p build-fuzz/config-corpus
	build-fuzz/tests/config_fuzz/fuzz_config_seeds build-fuzz/config-corpus
	cd build-fuzz && rm -f fuzz-*.log && status=0 && \
	  tests/config_fuzz/fuzz_config -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=10 -detect_leaks=0 -max_len=4096 -dict=../tests/config_fuzz/config.dict config-corpus \
	    || status=$$?; grep -h -e 'DONE' -e '==ERROR' -e 'Test unit written' fuzz-*.log; exit $$status

FUZZ_RUNS ?= 150
FUZZ_SEED ?= 1
fuzz-programs: build
	$(BUILD)/tests/program_fuzz/fuzz_programs $(BUILD)/pelumbria $(BUILD)/show $(BUILD)/program-fuzz \
	  $(FUZZ_SEED) $(FUZZ_RUNS) $(JOBS)

clean:
	rm -rf $(BUILD) build-debug build-fuzz
