# Thin front door: every target installs what it needs, then hands over to CMake.
#   make run            the calculator in the simulator, on this terminal (PTY=1: on a pseudo-terminal)
#   make test           build everything and run every test (SANITIZE=1: ASan + UBSan build)
#   make test-firmware  the firmware's tests alone; OPT=O0|Og|O2 on an image at that level,
#                       built in build/firmware-OPT (the release image is Os, in build)
#   make bench          the size and speed figures (build/bench.json)
#   make coverage       the firmware's coverage by its tests (build/coverage/index.html; README=1: into the README)
#   make soak BYTES=N   the differential soak of the dialogue
#   make fuzz SECONDS=N the ELF loader and option fuzzers
#   make debug          the calculator under gdb-multiarch, console on a pty
#   make flash          program a real board through OpenOCD (PROBE=cmsis-dap|jlink|stlink)
#   make -s ...         the same, silent unless something fails

JOBS  ?= $(shell nproc)
PROBE ?= cmsis-dap
BUILD := build
CMAKE_FLAGS :=
ifeq ($(SANITIZE),1)
BUILD := build/sanitize
CMAKE_FLAGS += -DSANITIZE=ON
endif
# make -s: the build says nothing unless it fails, and then shows all it said.
SILENT := $(findstring s,$(firstword -$(MAKEFLAGS)))
QUIET  = $(if $(SILENT),>$(BUILD)/build.log 2>&1 || { cat $(BUILD)/build.log >&2; exit 1; })
ELF    := $(BUILD)/calculator.elf
OPT    ?= Os
FIRMWARE_BUILD := $(if $(filter Os,$(OPT)),$(BUILD),$(BUILD)/firmware-$(OPT))
SIM    := $(BUILD)/sim/efr32sim

BUILD_DEPS := cmake make g++ pkg-config gcc-arm-none-eabi binutils-arm-none-eabi \
              libunicorn-dev libelf-dev libdw-dev libcli11-dev libgtest-dev help2man pybind11-dev python3-dev
TEST_DEPS  := gdb-multiarch sigrok-cli lcov valgrind python3-pytest python3-pytest-xdist
BENCH_DEPS := valgrind
FUZZ_DEPS  := clang libclang-rt-14-dev

OPENOCD_INTERFACE_cmsis-dap := interface/cmsis-dap.cfg
OPENOCD_TRANSPORT_cmsis-dap := swd
OPENOCD_INTERFACE_jlink     := interface/jlink.cfg
OPENOCD_TRANSPORT_jlink     := swd
OPENOCD_INTERFACE_stlink    := interface/stlink.cfg
OPENOCD_TRANSPORT_stlink    := hla_swd

# An unknown probe is refused before anything is built.
ifneq ($(filter flash,$(MAKECMDGOALS)),)
ifeq ($(OPENOCD_INTERFACE_$(PROBE)),)
$(error PROBE=$(PROBE) is not a known probe: use cmsis-dap, jlink or stlink)
endif
endif

.PHONY: all build deps run test test-firmware bench coverage soak fuzz flash debug clean

all: build

deps:
	@scripts/deps.sh $(BUILD_DEPS)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DFIRMWARE_OPT=Os >/dev/null
	cmake --build $(BUILD) -j $(JOBS) $(QUIET)

run: build
	$(SIM) $(if $(filter 1,$(PTY)),--pty) $(ELF)

test: build
	@scripts/deps.sh $(TEST_DEPS) $(if $(filter 1,$(SANITIZE)),,$(FUZZ_DEPS))
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only what the firmware's tests need: the simulator library, the test images and the image at -$(OPT).
test-firmware: deps
	cmake -S . -B $(FIRMWARE_BUILD) $(CMAKE_FLAGS) -DFIRMWARE_OPT=$(OPT) >/dev/null
	cmake --build $(FIRMWARE_BUILD) -j $(JOBS) --target firmware_tests
	ctest --test-dir $(FIRMWARE_BUILD) --output-on-failure -j $(JOBS) -L firmware

bench: build
	@scripts/deps.sh $(BENCH_DEPS)
	$(BUILD)/bench/efr32bench --elf $(ELF) --sim $(SIM) --json $(BUILD)/bench.json

coverage: build
	@scripts/deps.sh lcov
	README=$(README) scripts/coverage.sh $(BUILD)

soak: build
	$(BUILD)/tests/reliability/soak --elf $(ELF) --bytes $(or $(BYTES),10000000) $(if $(SEED),--seed $(SEED))

fuzz: build
	@scripts/deps.sh $(FUZZ_DEPS)
	scripts/fuzz.sh $(BUILD) $(or $(SECONDS),60)

debug: build
	@scripts/deps.sh $(TEST_DEPS)
	scripts/debug.sh $(SIM) $(ELF)

flash: build
	@scripts/deps.sh openocd
	openocd -f $(OPENOCD_INTERFACE_$(PROBE)) -c "transport select $(OPENOCD_TRANSPORT_$(PROBE))" \
	        -f target/efm32.cfg -c "program $(BUILD)/calculator.hex verify reset exit"

clean:
	rm -rf build
