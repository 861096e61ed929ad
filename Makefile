# The project's two commands:
#   make demo   build the task and run it under the simulation host with the demo application
#   make test   configure, build and run every test (ctest)
# PRESET=windows cross-builds for 64-bit Windows and runs the tests and the demo under Wine.
# PRESET=unsigned-char builds with plain char unsigned, PRESET=m32 for 32-bit x86 (with
# Debian's gcc-multilib and GoogleTest built from its sources): builds that find other faults.
# Both install missing Debian packages when run as root, and otherwise print the apt-get line.

PRESET ?= default
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR ?= OFF
DEMO_SECONDS ?= 10
FUZZ_SECONDS ?= 20
PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev nlohmann-json3-dev
WINE_RUN :=
EXE :=
# The Windows build: MinGW-w64 cross compiler, GoogleTest's sources, Wine to run the programs.
ifeq ($(PRESET),windows)
PACKAGES := cmake make g++-mingw-w64-x86-64 googletest wine64 wine libtomlplusplus-dev nlohmann-json3-dev
WINE_RUN := SB_WINE_PREFIX=$(CURDIR)/build/windows/wine cmake/wine-run
EXE := .exe
# A test program started while Wine's server of the prefix is on its way out fails at once
# ("recvmsg: Connection reset by peer"; seen once on 2 cores): such a program is run once more.
# A real failure fails both times.
CTEST_FLAGS := --repeat until-pass:2
endif
ifndef CTEST_FLAGS
CTEST_FLAGS :=
endif
ifeq ($(PRESET),m32)
PACKAGES := cmake make g++ g++-multilib googletest libtomlplusplus-dev nlohmann-json3-dev
endif

.PHONY: all deps configure build test demo fuzz clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "Missing packages; install them with:"; \
	    echo "  sudo apt-get install $$missing"; exit 1; \
	  fi; \
	fi

configure: deps
	cmake --preset $(PRESET) -DSB_WERROR=$(WERROR)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS) $(CTEST_FLAGS)

# The demo's configuration files are built from examples/demo/app.toml, never edited by hand.
# The task logs only to its log file (-l2: per-request lines would drown the live view); the
# host names the file at the end. The run fails (exit code 2) when an expectation does not hold.
demo: build
	$(WINE_RUN) ./build/$(PRESET)/tools/ctbuild$(EXE) examples/demo
	$(WINE_RUN) ./build/$(PRESET)/sim/tagrelay-sim$(EXE) --app examples/demo --seconds $(DEMO_SECONDS) --args "-l2"

# libFuzzer targets, each run for FUZZ_SECONDS from its committed seed corpus.
fuzz:
	$(MAKE) deps PACKAGES="cmake make clang libclang-rt-14-dev"
	cmake --preset fuzz -DSB_WERROR=$(WERROR)
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run_all build/fuzz/fuzz

clean:
	rm -rf build
