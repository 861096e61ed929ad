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
PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev \
            libmodbus-dev python3-pymodbus nlohmann-json3-dev libcpp-httplib-dev
# Make's own "Entering/Leaving directory" lines (hundreds, from cmake's generated makefiles) say
# nothing here.
MAKEFLAGS += --no-print-directory
WINE_RUN :=
EXE :=
# The Windows build: MinGW-w64 cross compiler, GoogleTest's sources, Wine to run the programs.
ifeq ($(PRESET),windows)
PACKAGES := cmake make g++-mingw-w64-x86-64 googletest wine64 wine tmux libtomlplusplus-dev \
            nlohmann-json3-dev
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

.PHONY: all deps configure build test demo-build demo demo-modbus fuzz clean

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

# Only the two programs the demo runs, so that a first run starts within about a minute.
demo-build: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target ctbuild tagrelay-sim

test: build
	ctest --preset $(PRESET) -j $(JOBS) $(CTEST_FLAGS)

# The demo's configuration files are built from examples/demo/app.toml, never edited by hand.
# The task logs only to its log file (-l2: per-request lines would drown the live view); the
# host names the file at the end. The run fails (exit code 2) when an expectation does not hold.
demo: demo-build
	$(WINE_RUN) ./build/$(PRESET)/tools/ctbuild$(EXE) examples/demo
	$(WINE_RUN) ./build/$(PRESET)/sim/tagrelay-sim$(EXE) --app examples/demo --seconds $(DEMO_SECONDS) --args "-l2"

# The Modbus demo: Debian's pymodbus server with a slowly changing process on 127.0.0.1:15020,
# the task under the simulation host (live view; its kernel served on a socket) and
# tagrelay-modbus beside it. The server and the bridge end with the run. The live view shows
# "-" for the transfer counts of these stations (only simulated peers are counted there); the
# bridge's own counts are shown at the end.
MODBUS_SOCKET := build/$(PRESET)/modbus-demo.sock
demo-modbus: build
	MVPATH=examples/demo ./build/$(PRESET)/tools/ctbuild examples/modbus
	@rm -f build/$(PRESET)/modbus-ports.txt; \
	/usr/bin/python3 modbus/modbus_test_server.py serve --process --port 15020 \
	  --ports-file build/$(PRESET)/modbus-ports.txt --seconds $$(( $(DEMO_SECONDS) + 30 )) & server=$$!; \
	trap 'kill $$server $$bridge 2>/dev/null' EXIT; \
	for i in $$(seq 100); do [ -f build/$(PRESET)/modbus-ports.txt ] && break; sleep 0.1; done; \
	( for i in $$(seq 100); do [ -S $(MODBUS_SOCKET) ] && break; sleep 0.05; done; \
	  exec env MVKERNEL=$(MODBUS_SOCKET) ./build/$(PRESET)/modbus/tagrelay-modbus --app examples/modbus \
	    --status-s 1 --json build/$(PRESET)/modbus-status.json > build/$(PRESET)/modbus-bridge.txt ) & \
	bridge=$$!; \
	MVPATH=examples/demo ./build/$(PRESET)/sim/tagrelay-sim --app examples/modbus --serve $(MODBUS_SOCKET) \
	  --seconds $(DEMO_SECONDS) --args "-l2"; code=$$?; \
	kill -INT $$bridge 2>/dev/null; wait $$bridge 2>/dev/null || true; \
	echo "tagrelay-modbus, its last status (all of it: build/$(PRESET)/modbus-bridge.txt, and as JSON:"; \
	echo "build/$(PRESET)/modbus-status.json):"; tail -n 4 build/$(PRESET)/modbus-bridge.txt; exit $$code

# libFuzzer targets, each run for FUZZ_SECONDS from its committed seed corpus.
fuzz:
	$(MAKE) deps PACKAGES="cmake make clang libclang-rt-14-dev"
	cmake --preset fuzz -DSB_WERROR=$(WERROR)
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run_all build/fuzz/fuzz

clean:
	rm -rf build
