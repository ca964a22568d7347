# The two everyday commands: `make run` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# Arguments for the launcher in `make run`, e.g. ARGS="qoxa://join/127.0.0.1:1234".
ARGS ?=

.PHONY: all deps build run test sanitize sanitize-thread bench clean

all: build

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DZUNO_WERROR=ON $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-demo $(BUILD) $(ARGS)

test: build
	scripts/run-tests $(BUILD)

# Core, unit and integration tests under AddressSanitizer and UBSan (without
# -Werror: GCC 12 warns falsely inside std::regex when instrumented).
sanitize: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DZUNO_WERROR=OFF -DZUNO_SANITIZE=ON -DZUNO_BUILD_GUI=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure --timeout 300 -j $(JOBS) -L "unit|integration"

# The same tests under ThreadSanitizer: workers, the catalog snapshot, IPC.
sanitize-thread: deps
	cmake -S . -B $(BUILD)-tsan -G Ninja -DZUNO_BUILD_GUI=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(BUILD)-tsan -j $(JOBS) --target zuno_unit_tests zuno_integration_tests
	$(BUILD)-tsan/bin/zuno_unit_tests
	$(BUILD)-tsan/bin/zuno_integration_tests

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)-bench -j $(JOBS)
	scripts/run-bench $(BUILD)-bench

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan
