"""The EFR32MG12P board simulator: a board that runs a firmware image, for scripts and tests.

    with efr32sim.Board(efr32sim.CALCULATOR_ELF) as board:
        board.expect("Enter 1st number: ")
        board.type("12\r18\r")
        board.expect("GCD = 6")
"""
from ._board import (CORE_HZ, Board, ExpectFailed, LoadError, RunEnd, SimulatorError, TraceEntry, Trap)
from ._paths import CALCULATOR_ELF

# Where a traceback names them.
for _name in ("Board", "ExpectFailed", "LoadError", "RunEnd", "SimulatorError", "TraceEntry", "Trap"):
    globals()[_name].__module__ = __name__

__all__ = ["Board", "CALCULATOR_ELF", "CORE_HZ", "ExpectFailed", "LoadError", "RunEnd", "SimulatorError",
           "TraceEntry", "Trap"]
