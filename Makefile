# Rook: the two set-up commands of the README are `make run` and `make test`.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-tsan
BENCH_BUILD?= build-bench
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_GEN   = -G Ninja

.PHONY: all deps run-deps build test sanitize tsan bench fuzz run install package clean

all: build

# Parallelism lives inside the build tool; steps here run one after the other.
.NOTPARALLEL:

deps:
	@scripts/install-deps

run-deps:
	@scripts/install-deps run

# Configured once; after that the build re-runs CMake by itself when a CMake file or the list
# of sources changed.
$(BUILD)/build.ninja: | run-deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROOK_WERROR=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

sanitize: deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DROOK_WERROR=ON -DROOK_SANITIZE=ON -DROOK_APP=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600 -LE gui

# The unit and integration tests under ThreadSanitizer: the connect thread, the threaded test
# servers and OpenSSL's callbacks.
tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DROOK_WERROR=ON -DROOK_TSAN=ON -DROOK_APP=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600 -LE gui

bench: deps
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DROOK_BENCH=ON -DROOK_APP=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run-all $(BENCH_BUILD)

FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROOK_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run-all $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Builds only the library and the programs it starts (not the tests), then starts the window;
# offers the demo mailbox when no account is configured.
run: run-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target rook-window rook-list rook-msgdump
	scripts/run-rook $(BUILD)

# Installs under /usr/local, or PREFIX; DESTDIR is honoured.
PREFIX ?=
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package, written to $(BUILD)/.
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
