# make test: install what is missing, configure, build, run every test, then clang-tidy's checks and the sanitizer pass.
# make screenshots: build, render every wizard page in each language into build/screenshots.
# make tidy: clang-tidy's checks (.clang-tidy) over the program's layers (TIDY_SCOPE=all: tests, tools, benchmarks too).
# make sanitize: the reader, store, RTF, MIME and import layers built with ASan and UBSan in $(SANITIZE_BUILD), their tests run once.
# make demo: build, start the server simulator on loopback, import a sample PST, print the result.
# make install [PREFIX=/usr/local] [DESTDIR=...]: install the programs, manual pages, completion, docs.
# make package: build the Debian package into $(BUILD)/package/.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES := $(shell grep -v '^\#' debian-packages.txt | grep -v '^$$')

.PHONY: all deps configure build test tidy sanitize demo bench screenshots install package clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) tidy
	$(MAKE) sanitize

# Needs the build's compile_commands.json and the headers the build generates.
tidy: build
	JOBS=$(JOBS) scripts/check-tidy.sh $(BUILD)

# The layers that read outside input byte by byte; the fuzzers have their own
# sanitized builds, so they are left out here.
SANITIZE_BUILD ?= $(BUILD)-sanitize
SANITIZE_LABELS := pst|mapi|store|rtf|mime|import
SANITIZE_TARGETS := pst_tests pstgen_tests test_support_tests mapi_tests store_tests rtf_tests mime_tests \
	import_tests import_sim_tests pstgen pst-damage pstdump talvex-sim

sanitize: deps
	@[ -f $(SANITIZE_BUILD)/build.ninja ] || cmake -S . -B $(SANITIZE_BUILD) -G Ninja \
	  -DTALVEX_SANITIZE=ON -DBUILD_BENCHMARKS=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(SANITIZE_TARGETS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -L '$(SANITIZE_LABELS)' -E '_fuzz$$'

demo: build
	@if [ -x scripts/demo.sh ]; then scripts/demo.sh $(BUILD); else echo "built into $(BUILD)/bin"; fi

# Every wizard page in the six languages, as PNGs in $(BUILD)/screenshots (Xvfb).
screenshots: build
	cd $(BUILD) && ctest -R wizard_screenshots --output-on-failure

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/package/*.deb

bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)
