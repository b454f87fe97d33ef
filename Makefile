# Thin front door: every target installs what it needs, then hands over to CMake
# and builds only the targets it uses.
#   make run            the calculator in the simulator, on this terminal (PTY=1: on a pseudo-terminal)
#   make test           build everything and run every test (SANITIZE=1: ASan + UBSan build)
#   make test-firmware  the firmware's tests alone; FIRMWARE_OPT=O0|Og|O2 on an image at that
#                       level, built in build/firmware-O0|Og|O2 (the release image is Os, in build)
#   make bench          the size and speed figures (build/bench.json)
#   make coverage       the firmware's coverage by its tests (build/coverage/index.html; README=1: into the README)
#   make soak BYTES=N   the differential soak of the dialogue
#   make fuzz SECONDS=N the ELF loader and option fuzzers
#   make debug          the calculator under gdb-multiarch, console on a pty
#   make flash          program a real board through OpenOCD (PROBE=cmsis-dap|jlink|stlink)
#   make -s ...         the same, silent unless something fails (make -s test: the tests' summary)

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
# CMake's own make, run from here, would announce every directory it enters.
MAKEFLAGS += --no-print-directory
# The firmware's optimisation level: one name, the CMake option's, from make to the image.
FIRMWARE_OPT ?= Os
FIRMWARE_BUILD := $(if $(filter Os,$(FIRMWARE_OPT)),$(BUILD),$(BUILD)/firmware-$(FIRMWARE_OPT))
ELF    := $(BUILD)/calculator.elf
SIM    := $(BUILD)/sim/efr32sim

# What each kind of target installs. The simulator and the image need only
# the first list; the tests (and the tools that share their code) the second too.
BUILD_DEPS := cmake make g++ pkg-config gcc-arm-none-eabi binutils-arm-none-eabi \
              libunicorn-dev libelf-dev libdw-dev libcli11-dev help2man
PYTHON_DEPS := pybind11-dev python3-dev
TEST_DEPS  := libgtest-dev gdb-multiarch qemu-system-arm sigrok-cli lcov valgrind $(PYTHON_DEPS) python3-pytest python3-pytest-xdist
BENCH_DEPS := libgtest-dev valgrind $(PYTHON_DEPS)
DEBUG_DEPS := gdb-multiarch
FUZZ_DEPS  := clang libclang-rt-14-dev

# configure(DIR, FLAGS): CMake's configure step, its output kept for when it fails.
configure = @mkdir -p $(1) && cmake -S . -B $(1) $(CMAKE_FLAGS) $(2) $(call logged,$(1)/configure.log)
# cmake_build(DIR, TARGETS): the targets alone (all when none), quiet under make -s.
cmake_build = cmake --build $(1) -j $(JOBS) $(if $(2),--target $(2)) $(if $(SILENT),$(call logged,$(1)/build.log))
logged = >$(1) 2>&1 || { cat $(1) >&2; exit 1; }
# ctest_run(DIR, ARGS): every test's output on failure; under make -s only the summary on success.
ctest_run = ctest --test-dir $(1) --output-on-failure -j $(JOBS) $(2) \
            $(if $(SILENT),>$(1)/test.log 2>&1 && grep -E '^[0-9]+% tests passed|^Total Test time' $(1)/test.log || \
                 { cat $(1)/test.log; exit 1; })

OPENOCD_INTERFACE_cmsis-dap := interface/cmsis-dap.cfg
OPENOCD_TRANSPORT_cmsis-dap := swd
OPENOCD_INTERFACE_jlink     := interface/jlink.cfg
OPENOCD_TRANSPORT_jlink     := swd
OPENOCD_INTERFACE_stlink    := interface/stlink.cfg
OPENOCD_TRANSPORT_stlink    := hla_swd

# The knob's old name would be ignored without a word: refused, with the new one.
ifeq ($(origin OPT),command line)
$(error OPT is now FIRMWARE_OPT: make $(or $(MAKECMDGOALS),test-firmware) FIRMWARE_OPT=$(OPT))
endif

# An unknown probe is refused before anything is built.
ifneq ($(filter flash,$(MAKECMDGOALS)),)
ifeq ($(OPENOCD_INTERFACE_$(PROBE)),)
$(error PROBE=$(PROBE) is not a known probe: use cmsis-dap, jlink or stlink)
endif
endif

.PHONY: all build sim deps test-deps run test test-firmware bench coverage soak fuzz flash debug clean

all: build

deps:
	@scripts/deps.sh $(BUILD_DEPS)

test-deps:
	@scripts/deps.sh $(BUILD_DEPS) $(TEST_DEPS)

# The simulator and the release image, nothing else: what run, debug and flash use.
sim: deps
	$(call configure,$(BUILD),-DFIRMWARE_OPT=Os)
	@$(if $(SILENT),,echo "Building efr32sim and the calculator image (log: $(BUILD)/build.log)")
	@cmake --build $(BUILD) -j $(JOBS) --target efr32sim firmware $(call logged,$(BUILD)/build.log)

# Everything: the simulator, the image, every test, the benchmark and the tools.
build: test-deps
	$(call configure,$(BUILD),-DFIRMWARE_OPT=Os -DEFR32SIM_TESTS=ON -DEFR32SIM_PYTHON=ON)
	$(call cmake_build,$(BUILD))

run: sim
	$(SIM) $(if $(filter 1,$(PTY)),--pty) $(ELF)

test: build
	@$(if $(filter 1,$(SANITIZE)),true,scripts/deps.sh $(FUZZ_DEPS))
	$(call ctest_run,$(BUILD))

# Only what the firmware's tests need: the simulator library, the test images and the image at -$(FIRMWARE_OPT).
test-firmware: deps
	@scripts/deps.sh libgtest-dev
	$(call configure,$(FIRMWARE_BUILD),-DFIRMWARE_OPT=$(FIRMWARE_OPT) -DEFR32SIM_TESTS=ON)
	$(call cmake_build,$(FIRMWARE_BUILD),firmware_tests)
	$(call ctest_run,$(FIRMWARE_BUILD),-L firmware)

bench: deps
	@scripts/deps.sh $(BENCH_DEPS)
	$(call configure,$(BUILD),-DFIRMWARE_OPT=Os -DEFR32SIM_TESTS=ON)
	$(call cmake_build,$(BUILD),efr32bench)
	$(BUILD)/bench/efr32bench --elf $(ELF) --sim $(SIM) --json $(BUILD)/bench.json

coverage: build
	README=$(README) scripts/coverage.sh $(BUILD)

soak: build
	$(BUILD)/tests/reliability/soak --elf $(ELF) --bytes $(or $(BYTES),10000000) $(if $(SEED),--seed $(SEED))

fuzz: test-deps
	@scripts/deps.sh $(FUZZ_DEPS)
	scripts/fuzz.sh $(BUILD) $(or $(SECONDS),60)

debug: sim
	@scripts/deps.sh $(DEBUG_DEPS)
	scripts/debug.sh $(SIM) $(ELF)

flash: sim
	@scripts/deps.sh openocd
	openocd -f $(OPENOCD_INTERFACE_$(PROBE)) -c "transport select $(OPENOCD_TRANSPORT_$(PROBE))" \
	        -f target/efm32.cfg -c "program $(BUILD)/calculator.hex verify reset exit"

clean:
	rm -rf build
