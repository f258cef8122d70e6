# Front door: `make test` and `make demo` are the whole set-up on a fresh
# machine. Both install the Debian packages they need first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# make install: where to, and a staging root in front of it (packaging).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build test crash-explore install uninstall demo bench bench-long deb clean

all: build

deps:
	@./scripts/install-deps.sh $(CMAKE_FLAGS)

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# ctest counts a skipped case as passed; the list after it says what was
# skipped and why.
test: build
	@status=0; (cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)) || status=$$?; \
	  ./scripts/skipped-tests.sh $(BUILD_DIR); exit $$status

# The crash-state explorer at depth: a crash after every recorded call and
# many more sampled states than make test checks.
crash-explore: build
	@cd $(BUILD_DIR) && VASK_CRASH_DEEP=1 ./tests/reliability_crash_explorer_test

# Everything cmake --install puts in place: the library, its headers, the
# CMake package, the pkg-config file, the programs and the daily backup's
# units. The build folder keeps the record of it for make uninstall. A user
# who may not write below the prefix is told so before anything is built.
install:
	@DESTDIR="$(DESTDIR)" ./scripts/install.sh --check $(PREFIX)
	@$(MAKE) --no-print-directory build
	@DESTDIR="$(DESTDIR)" ./scripts/install.sh $(BUILD_DIR) $(PREFIX)

# Removes exactly what make install put in place (its record is in the
# build folder); the store stays.
uninstall:
	@./scripts/uninstall.sh $(BUILD_DIR)

# The demo needs the super-user; it says so before anything is built.
demo:
	@./scripts/demo.sh --check
	@$(MAKE) --no-print-directory build
	@./scripts/demo.sh $(BUILD_DIR)

bench: deps
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_BENCHMARKS=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@for b in $(BUILD_DIR)-bench/bench/*_bench; do $$b; done

# The plug-in's transaction on stores of 100,000 and 1,000,000 payloads too,
# and sixteen installers on 100,000: half an hour or so, so not in `bench`.
bench-long: deps
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_BENCHMARKS=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target plugin_bench
	@$(BUILD_DIR)-bench/bench/plugin_bench --long

# The Debian packages libvask1, libvask-dev and vask, in $(BUILD_DIR)-deb/debs.
deb:
	@./scripts/install-deps.sh deb
	@JOBS=$(JOBS) ./scripts/build-debs.sh $(BUILD_DIR)-deb

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-deb
