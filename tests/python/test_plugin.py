"""The pytest plugin, as a project's own test session meets it: each inner
session runs in a process of its own and finds the plugin by its entry point."""
import os

import pytest

from conftest import image

FAILING = """
def test_forgets_the_second_number(board):
    board.expect("Enter 1st number: ")
    board.type("12\\r")
    board.expect("GCD = ", within=0.01)
"""

BASICS = """
import pytest

def test_types_a_number(board):
    board.type("12\\r18\\r")
    board.expect("GCD = 6")
    assert board.sent_total == len("Enter 1st number: 12\\r\\nEnter 2nd number: 18\\r\\nGCD = 6"), "expect() stops where the text ends"

def test_starts_afresh(board):
    assert board.instructions == 0 and board.read_sent() == b""
    board.expect("Enter 1st number: ")

@pytest.mark.efr32_elf({echo!r})
def test_another_image(board):
    assert board.expect("Hi\\r\\n") == b"Hi\\r\\n"
"""


def run(pytester, source, *args):
    pytester.makepyfile(test_inner=source)
    return pytester.runpytest_subprocess("-p", "no:cacheprovider", *args)


def test_a_failure_shows_the_serial_tail_and_the_latest_accesses(pytester):
    result = run(pytester, FAILING)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        '*ExpectFailed: efr32sim: "GCD = " was not sent within 0.01 s of board time (run ended: waiting for input);'
        ' sent since the last read: "12\\r\\nEnter 2nd number: "',
        "*- serial output of calculator.elf (latest 512 bytes) -*",
        "Enter 1st number: 12\\r\\n",
        "Enter 2nd number: ",
        "*- device accesses (latest 12) -*",
        "*  USART0_IF          read   8  0x00000002  pc=*",
    ])


def test_each_test_gets_a_board_reset_and_the_image_it_names(pytester):
    result = run(pytester, BASICS.format(echo=image("echo.elf")))
    result.assert_outcomes(passed=3)


def test_the_elf_option_picks_the_image_of_the_session(pytester):
    source = "def test_image(board):\n    assert board.expect('F')\n    board.run_until_idle()\n    assert board.trap\n"
    result = run(pytester, source, "--efr32-elf", image("cli_fault.elf"))
    result.assert_outcomes(passed=1)
    result = run(pytester, source, "--efr32-elf", os.path.join(os.environ["EFR32SIM_IMAGES"], "missing.elf"))
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*LoadError: efr32sim: *missing.elf: cannot open: No such file or directory"])


def test_sessions_run_in_parallel_workers(pytester):
    pytest.importorskip("xdist")
    result = run(pytester, BASICS.format(echo=image("echo.elf")), "-n", "2")
    result.assert_outcomes(passed=3)
    result.stdout.fnmatch_lines(["gw0 I / gw1 I"])
