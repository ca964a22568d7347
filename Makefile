# The two everyday commands: `make run` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# Arguments for the launcher in `make run`, e.g. ARGS="qoxa://join/127.0.0.1:1234".
ARGS ?=

# Sanitizer builds hold only what their tests need.
SANITIZED_TARGETS = zuno_unit_tests zuno_integration_tests
# The AddressSanitizer build covers the interface too: the GUI tests drive
# the real window (and start the real launcher) under Xvfb.
ASAN_TARGETS = $(SANITIZED_TARGETS) zuno_gui_tests
# A test's own waits are bounded; this limit only turns a hang into a
# failure, and holds with sanitizers on a slow, shared machine.
TEST_TIMEOUT ?= 900
# The thread-heavy suites: the catalog and its snapshots, events, downloads
# and installs, the HTTP session, IPC and instances, the log, the exit.
TSAN_TESTS ?= ^(CatalogTest|EventCatalogTest|DownloadTest|InstallTest|LocalTest|HttpSession|Ipc[A-Za-z]*|Instances|Log|ProcessExit|LauncherModel[A-Za-z]*|InlineJobs)\.
# Order of the one-process runs; 0 picks one from the clock (gtest prints it).
SEED ?= 0

.PHONY: all deps build run test test-shuffled format-check check-views sanitize sanitize-thread bench package check-package clean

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

# The unit and the integration suite, each in one process in random order, so
# a test that depends on the tests before it shows up. A failure names its
# seed; SEED=<seed> replays that order.
# Every C++ file as clang-format lays it out.
format-check: deps
	scripts/check-format

# No view reaches the state the launcher model owns.
check-views:
	scripts/check-views

test-shuffled: build
	$(BUILD)/bin/zuno_unit_tests --gtest_shuffle --gtest_random_seed=$(SEED)
	$(BUILD)/bin/zuno_integration_tests --gtest_shuffle --gtest_random_seed=$(SEED)

# Unit, integration and GUI tests under AddressSanitizer and UBSan (without
# -Werror: GCC 12 warns falsely inside std::regex when instrumented). The
# toolkit keeps caches for the process's life, so leaks are not reported.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DZUNO_WERROR=OFF -DZUNO_SANITIZE=address -DZUNO_BUILD_GUI=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS) --target $(ASAN_TARGETS)
	ASAN_OPTIONS="detect_leaks=0 $(ASAN_OPTIONS)" ctest --test-dir $(BUILD)-asan --output-on-failure \
	  --timeout $(TEST_TIMEOUT) -j $(JOBS) -L "unit|integration"
	ASAN_OPTIONS="detect_leaks=0 $(ASAN_OPTIONS)" TEST_TIMEOUT=$(TEST_TIMEOUT) scripts/run-tests $(BUILD)-asan -L gui

# The thread-heavy suites under ThreadSanitizer; the first race fails its test.
# Built with clang, which keeps the core building with a second compiler.
sanitize-thread: deps
	cmake -S . -B $(BUILD)-tsan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZUNO_WERROR=ON -DZUNO_SANITIZE=thread \
	  -DZUNO_BUILD_GUI=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target $(SANITIZED_TARGETS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp $(TSAN_OPTIONS)" \
	  ctest --test-dir $(BUILD)-tsan --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS) -R '$(TSAN_TESTS)'

# The Debian package of the launcher, in $(BUILD)/: zuno-launcher_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# Builds the package and checks its files, its metadata, its desktop entry
# and AppStream data, and an install and removal with apt-get (as root).
check-package: build
	scripts/check-package $(BUILD)

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)-bench -j $(JOBS)
	scripts/run-bench $(BUILD)-bench

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan
