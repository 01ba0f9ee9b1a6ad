# make test: install what is missing, build, run every test.
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTAMAT_WERROR=ON

.PHONY: all deps deps-test configure configure-test build build-tests check test bench \
	run demo package clean \
	deps-arm64 configure-arm64 build-arm64 build-arm64-tests test-arm64 package-arm64 \
	deps-win64 configure-win64 build-win64 build-win64-tests test-win64 package-win64

all: build

# With ccache, paths inside the checkout are hashed relative to it, so that
# another clone of the same sources (a CI run) finds what this one compiled.
export CCACHE_BASEDIR := $(CURDIR)

# What builds and runs the program, its package and the demo
# (scripts/debian-packages.txt); the tests, benchmarks and package checks
# add scripts/debian-packages-test.txt. Each installs only what is missing,
# and nothing at all once everything is there.
PACKAGES_TEST := scripts/debian-packages.txt scripts/debian-packages-test.txt
deps:
	./scripts/install-deps.sh

deps-test:
	./scripts/install-deps.sh $(PACKAGES_TEST)

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure-test: deps-test
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

# The program, the demo's helper and what the package holds; the suites and
# benchmarks are built by the commands that use them.
build: configure
	cmake --build $(BUILD_DIR)

build-tests: configure-test
	cmake --build $(BUILD_DIR) --target all vistamat_tests vistamat_benches

# The tiers that make check leaves to make test: the program under Xvfb, the
# chaos run, the browser and the package.
SLOW_TIERS := program|chaos|web|package

# The everyday check: the program and every suite but the slow tiers, built
# incrementally without the benchmarks. Changes nothing on the machine but
# the Debian packages it installs when they are missing.
check: configure-test
	cmake --build $(BUILD_DIR) --target vistamat_tests
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j2 -LE '$(SLOW_TIERS)'

# The Windows instance channel's suite hangs past its limit now and then
# under wine 8 on a loaded machine (a listener that never wakes); until that
# is found on Windows itself, make test leaves it out of the wine run, and
# make test-win64 still runs it.
WINE_UNSTABLE := ^InstanceChannel

# Everything: the native build with its benchmarks and every tier, the
# arm64 suites under qemu, the sanitizer suites, the fuzz smoke run. The
# others come first so that the native ctest's summary closes the output.
test: build-tests build-arm64-tests build-win64-tests
	scripts/sanitizers.sh
	scripts/fuzz-smoke.sh build-fuzz 30
	ctest --test-dir $(ARM64_BUILD_DIR) --output-on-failure --no-tests=error -j2 -LE chaos
	ctest --test-dir $(WIN64_BUILD_DIR) --output-on-failure --no-tests=error -j2 -LE chaos \
		-E '$(WINE_UNSTABLE)'
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j2

# The program on a demo station with its own FTP server and picture source;
# everything it makes lives in build/demo. Only what the demo runs is built,
# not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD_DIR) --target vistamat vistamat_demo_config
	BUILD_DIR="$(abspath $(BUILD_DIR))" scripts/demo.sh

# The Debian package, in build/; with ARCH=arm64, the Raspberry Pi's, in
# build-arm64/. cpack builds what the package holds (the default target)
# before it packs; the suites are not part of it.
HOST_ARCH := $(shell dpkg --print-architecture)
ARCH ?= $(HOST_ARCH)
ifeq ($(ARCH),$(HOST_ARCH))
package: build
	cd $(BUILD_DIR) && cpack -G DEB
else ifeq ($(ARCH),arm64)
package: package-arm64
else
package:
	@echo "make package: ARCH=$(ARCH) is not built here; ARCH=arm64 or ARCH=$(HOST_ARCH)" >&2; exit 2
endif

# The arm64 (Raspberry Pi) program, cross-compiled with Debian's aarch64
# compiler and arm64 libraries, its tests run under qemu-user: the suites
# that need no window, against the same servers on loopback.
ARM64_BUILD_DIR ?= build-arm64
deps-arm64: deps
	./scripts/install-deps.sh scripts/debian-packages-arm64.txt

configure-arm64: deps-arm64
	cmake -S . -B $(ARM64_BUILD_DIR) -G Ninja $(CMAKE_FLAGS) \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake

build-arm64: configure-arm64
	cmake --build $(ARM64_BUILD_DIR)

build-arm64-tests: deps-test build-arm64
	cmake --build $(ARM64_BUILD_DIR) --target vistamat_tests

test-arm64: build-arm64-tests
	ctest --test-dir $(ARM64_BUILD_DIR) --output-on-failure --no-tests=error -j2

package-arm64: build-arm64
	cd $(ARM64_BUILD_DIR) && cpack -G DEB

# The Windows x86-64 program core, cross-compiled with Debian's MinGW-w64
# compiler against libraries built from Debian's source packages (once,
# into ~/.cache/vistamat: about ten minutes), its suites run under wine
# against the same servers on loopback, started on the Linux side.
WIN64_BUILD_DIR ?= build-win64
deps-win64: deps
	./scripts/install-deps.sh scripts/debian-packages-win64.txt

configure-win64: deps-win64
	prefix=$$(scripts/win64-prefix.sh | tail -n 1) && \
	cmake -S . -B $(WIN64_BUILD_DIR) -G Ninja $(CMAKE_FLAGS) \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/x86_64-w64-mingw32.cmake \
		-DVISTAMAT_WIN64_PREFIX="$$prefix"

build-win64: configure-win64
	cmake --build $(WIN64_BUILD_DIR)

build-win64-tests: deps-test build-win64
	cmake --build $(WIN64_BUILD_DIR) --target vistamat_tests

test-win64: build-win64-tests
	ctest --test-dir $(WIN64_BUILD_DIR) --output-on-failure --no-tests=error -j2

# The Windows installer (vistamat-VERSION-win64-setup.exe) and a zip of the
# same files, in build-win64/; only the program is built for them.
package-win64: configure-win64
	cmake --build $(WIN64_BUILD_DIR) --target vistamat_windows_package
	@ls -1 $(WIN64_BUILD_DIR)/vistamat-*-win64-setup.exe $(WIN64_BUILD_DIR)/vistamat-*-win64.zip

# Builds, then runs the program in STATION (default: the current folder),
# where it reads Config.xml and Status/ and writes LastImage/.
STATION ?= .
run: build
	cd "$(STATION)" && "$(abspath $(BUILD_DIR))/vistamat"

# Every benchmark, written as one table to bench/README.md; takes about ten
# minutes.
bench: configure-test
	cmake --build $(BUILD_DIR) --target vistamat_benches
	scripts/bench-table.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ARM64_BUILD_DIR) $(WIN64_BUILD_DIR) build-fuzz build-asan build-tsan
