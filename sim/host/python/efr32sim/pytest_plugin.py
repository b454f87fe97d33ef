"""pytest plugin: a `board` fixture that boots a firmware image for each test.

    --efr32-elf FILE                  the image (default: the calculator)
    @pytest.mark.efr32_elf("x.elf")   another image for one test or module

A failed test's report shows the latest bytes the firmware sent and its
latest device register accesses.
"""
import os

import pytest

import efr32sim

SERIAL_TAIL = 512    # bytes of serial output a failure shows
TRACE_TAIL = 12      # device accesses a failure shows
_BOARD = pytest.StashKey()
_BOARDS = pytest.StashKey()


def pytest_addoption(parser):
    parser.getgroup("efr32sim").addoption(
        "--efr32-elf", metavar="FILE", default=efr32sim.CALCULATOR_ELF,
        help="firmware image that the board fixture boots (default: %(default)s)")


def pytest_configure(config):
    config.addinivalue_line("markers", "efr32_elf(path): the firmware image that the board fixture boots")
    config.stash[_BOARDS] = {}


def pytest_unconfigure(config):
    for board in config.stash.get(_BOARDS, {}).values():
        board.close()


def _image(request):
    marker = request.node.get_closest_marker("efr32_elf")
    path = marker.args[0] if marker else request.config.getoption("efr32_elf")
    return os.path.abspath(os.fspath(path))


@pytest.fixture
def board(request):
    """A board with the image booted afresh: nothing of an earlier test is left on it."""
    boards = request.config.stash[_BOARDS]
    elf = _image(request)
    if elf in boards:
        boards[elf].reset()
    else:
        boards[elf] = efr32sim.Board(elf, recent_trace=TRACE_TAIL, serial_tail=SERIAL_TAIL)
    request.node.stash[_BOARD] = boards[elf]
    return boards[elf]


def _serial_text(data):
    return data.decode("latin-1").replace("\r\n", "\\r\\n\n").replace("\r", "\\r")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    board = item.stash.get(_BOARD, None)
    if board is None or not report.failed or board.closed:
        return
    report.sections.append((f"serial output of {os.path.basename(board.elf)} (latest {SERIAL_TAIL} bytes)",
                            _serial_text(board.sent_tail())))
    report.sections.append((f"device accesses (latest {TRACE_TAIL})", "\n".join(board.recent_trace())))
    if board.diagnostics:
        report.sections.append(("simulator diagnostics", "\n".join(board.diagnostics)))
