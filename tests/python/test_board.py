"""The Board's API beyond the dialogue: its errors, threads, registers,
memory, trace and views."""
import threading

import pytest

import efr32sim
from conftest import PROMPT1, cycle, image


@pytest.fixture
def calculator():
    with efr32sim.Board(efr32sim.CALCULATOR_ELF) as board:
        yield board


def test_errors_are_python_exceptions_with_the_simulators_message(calculator, tmp_path):
    not_elf = tmp_path / "notes.txt"
    not_elf.write_text("not an image\n")
    for path in (tmp_path / "missing.elf", not_elf):
        with pytest.raises(efr32sim.LoadError, match=rf"^efr32sim: {path}: "):
            efr32sim.Board(str(path))
    with pytest.raises(efr32sim.SimulatorError, match=r"^efr32sim: register_value\(\): no register USART0_NOPE$"):
        calculator.reg("USART0_NOPE")
    with pytest.raises(efr32sim.SimulatorError, match=r"symbol"):
        calculator.call("NoSuchRoutine")
    with pytest.raises(ValueError, match=r"at most 4 arguments"):
        calculator.call("GCD", 1, 2, 3, 4, 5)
    with pytest.raises(KeyError, match=r"no symbol NoSuchData"):
        calculator.read("NoSuchData", 4)
    with pytest.raises(ValueError, match=r"cannot read 4 bytes at 0x40000000"):
        calculator.read(0x40000000, 4)
    with pytest.raises(TypeError, match=r"str or bytes, not int"):
        calculator.type(12)


def test_expect_fails_as_an_assertion_with_what_was_sent():
    with efr32sim.Board(efr32sim.CALCULATOR_ELF) as board:
        board.type("12\r")
        with pytest.raises(AssertionError) as failed:
            board.expect("GCD = ", within=1.0)
        assert isinstance(failed.value, efr32sim.ExpectFailed)
        assert str(failed.value) == (
            'efr32sim: "GCD = " was not sent within 1.0 s of board time (run ended: waiting for input); '
            'sent since the last read: "Enter 1st number: 12\\r\\nEnter 2nd number: "')
        # What expect() looked at is still there to read.
        assert board.read_sent() == b"Enter 1st number: 12\r\nEnter 2nd number: "


def test_expect_counts_board_time():
    # At 115 200 baud a byte takes 87 us of board time: 1 ms is too little for the 18 bytes of the prompt.
    with efr32sim.Board(efr32sim.CALCULATOR_ELF) as board:
        with pytest.raises(efr32sim.ExpectFailed, match=r"within 0.001 s of board time; sent since the last read: \"Enter 1st numbe\"$"):
            board.expect(PROMPT1, within=0.001)
        board.reset()
        assert board.expect(PROMPT1, within=0.002) == PROMPT1.encode()
        assert 0.001 < board.seconds < 0.002


def test_a_closed_board_refuses_work_and_says_so(calculator):
    with efr32sim.Board(efr32sim.CALCULATOR_ELF) as board:
        pass
    assert board.closed
    with pytest.raises(efr32sim.SimulatorError, match=r"the board of .*calculator.elf is closed"):
        board.run_until_idle()


def test_the_firmware_runs_without_the_gil_and_one_thread_at_a_time():
    with efr32sim.Board(image("cli_chatty.elf"), instant_line=True) as board:
        started = threading.Event()

        def long_run():
            started.set()
            board.run(100_000_000)

        runner = threading.Thread(target=long_run)
        runner.start()
        started.wait()
        refused = None
        while runner.is_alive() and refused is None:
            try:
                board.cycles
            except efr32sim.SimulatorError as e:
                refused = str(e)
        runner.join()
        assert refused is not None, "the main thread never ran while the board did"
        assert "is running in another thread" in refused
        assert board.instructions == 100_000_000


def test_registers_and_memory_by_name(calculator):
    calculator.run_until_idle()
    vectors = calculator.read("__Vectors", 8)
    assert int.from_bytes(vectors[:4], "little") == 0x20002000
    assert int.from_bytes(vectors[4:], "little") & ~1 == calculator.address("Reset_Handler")
    assert calculator.reg("USART0_CLKDIV") != 0, "the console set its baud"
    calculator.set_reg("r0", 0x1234)
    assert calculator.reg("r0") == 0x1234
    calculator.set_reg("s31", 0x3FC00000)  # 1.5, as its bits
    calculator.set_reg("fpscr", 0x03000000)
    assert (calculator.reg("s31"), calculator.reg("s30"), calculator.reg("fpscr")) == (0x3FC00000, 0, 0x03000000)
    calculator.write(0x20000100, b"\x01\x02\x03")
    assert calculator.read(0x20000100, 3) == b"\x01\x02\x03"
    assert calculator.call("GCD", 12, 18) == 6
    assert calculator.call("GCD", 0xFFFFFFFF, 5) == 5


def test_the_trace_matches_the_command_lines(calculator):
    with efr32sim.Board(efr32sim.CALCULATOR_ELF, trace=True, lfxo=False) as board:
        assert board.run_until_idle() == efr32sim.RunEnd.Stuck
        first, last = board.trace[0], board.trace[-1]
        assert (first.reg, first.write, first.size, first.value) == ("EMU_PWRCFG", True, 4, 2)
        assert str(first) == "           2  EMU_PWRCFG         write 32  0x00000002  pc=0x00000110"
        assert last.reg == "CMU_STATUS" and not last.write
        assert "waits for the LFXO forever" in board.diagnostics[0]


def test_a_board_keeps_the_latest_bytes_and_accesses_for_a_failure_report():
    with efr32sim.Board(efr32sim.CALCULATOR_ELF, recent_trace=3, serial_tail=12) as board:
        board.type("1\r")
        board.expect("2nd")
        board.run_until_idle()
        assert board.sent_tail() == b"2nd number: ", "what expect() and run() took, the latest 12 bytes"
        assert board.read_sent() == b" number: "
        assert board.sent_tail() == b"2nd number: "
        lines = board.recent_trace()
        assert len(lines) == 3
        assert all(" read " in line or " write " in line for line in lines)
        assert "USART0_IF" in lines[-1], "the firmware polls for the next byte"


def test_views_as_the_command_line_writes_them(calculator, tmp_path):
    with pytest.raises(efr32sim.SimulatorError, match=r"no wave view is attached: call attach_views\(wave=True\)"):
        calculator.wave_text()
    calculator.attach_views(wave=True, coverage=True, profile=True)
    calculator.type("12\r18\r")
    calculator.run_until_idle()
    assert calculator.read_sent().decode() == PROMPT1 + cycle("12", "18", "6") + PROMPT1
    assert "$var wire 1" in calculator.wave_text() and " PA0 $end" in calculator.wave_text()
    assert "FN:" in calculator.coverage_text() and "main.cpp" in calculator.coverage_text()
    assert calculator.profile_costliest() == "WriteChar"
    assert "\nevents: Ir\n" in calculator.profile_text()
    for write, name in ((calculator.write_wave, "run.vcd"), (calculator.write_coverage, "run.info"),
                        (calculator.write_profile, "run.callgrind")):
        write(str(tmp_path / name))
        assert (tmp_path / name).stat().st_size > 0
    calculator.reset()
    with pytest.raises(efr32sim.SimulatorError, match=r"no profile view"):
        calculator.profile_text()
