# make test: install what is missing, build, run every test.
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTAMAT_WERROR=ON

.PHONY: all deps configure build test bench run demo package clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR)

# The sanitizer builds and the fuzz smoke run come first so that ctest's
# summary closes the output.
test: build
	scripts/sanitizers.sh
	scripts/fuzz-smoke.sh build-fuzz 30
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

# The program on a demo station with its own FTP server and picture source;
# everything it makes lives in build/demo. Only what the demo runs is built,
# not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD_DIR) --target vistamat vistamat_demo_config
	BUILD_DIR="$(CURDIR)/$(BUILD_DIR)" scripts/demo.sh

# The Debian package, in build/.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# Builds, then runs the program in STATION (default: the current folder),
# where it reads Config.xml and Status/ and writes LastImage/.
STATION ?= .
run: build
	cd "$(STATION)" && "$(CURDIR)/$(BUILD_DIR)/vistamat"

# Every benchmark, written as one table to bench/README.md; takes about ten
# minutes.
bench: build
	scripts/bench-table.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-fuzz build-asan build-tsan
