"""The calculator's dialogue, as a person at a terminal has it."""
import pytest

import efr32sim

from conftest import PROMPT1, cycle

PAIRS = [
    ("12", "18", "6"),
    ("48", "180", "12"),
    ("17", "5", "1"),
    ("2147483647", "2147483647", "2147483647"),
    ("0", "0", "0"),
    ("7", "0", "7"),
    ("-12", "18", "6"),
    ("18", "-12", "6"),
    ("-12", "-18", "6"),
    ("-7", "7", "7"),
    ("-5", "0", "5"),
]


@pytest.mark.parametrize("first, second, gcd", PAIRS)
def test_gcd_of_two_entries(board, first, second, gcd):
    board.expect(PROMPT1)
    board.type(f"{first}\r{second}\r")
    assert board.expect(PROMPT1).decode() == cycle(first, second, gcd) + PROMPT1
    assert board.run_until_idle() == efr32sim.RunEnd.WaitingForInput
    assert board.read_sent() == b"", "the calculator waits in silence"


def test_a_terminal_sending_cr_lf_makes_every_second_number_zero(board):
    board.type("12\r\n18\r\n")
    board.run_until_idle()
    assert board.read_sent().decode() == PROMPT1 + cycle("12", "", "12") + PROMPT1 + cycle("18", "", "18") + PROMPT1


@pytest.mark.parametrize("inject, exception", [("inject_nmi", 2), ("inject_bus_fault", 3),
                                               ("inject_undefined_instruction", 3)])
def test_a_fault_mid_dialogue_halts_in_default_handler_and_says_where(board, inject, exception):
    board.type("12\r18\r")
    board.expect("Enter 2nd")
    getattr(board, inject)()
    board.run_until_idle()
    trap = board.trap
    assert trap is not None and trap.exception == exception
    assert trap.halt_pc == board.address("Default_Handler")
    assert trap.text.endswith("; core halted in Default_Handler")
    assert any(trap.text in d for d in board.diagnostics)
    board.type("7\r")
    board.run_until_idle()
    assert board.read_sent() == b"", "nothing is sent after the fault"
