"""cmake --install puts the package beside the C++ one, where Debian's Python
finds it by PYTHONPATH alone: the module, the image it names and the plugin."""
import os
import subprocess
import sys

import pytest

from conftest import tool_environment

BUILD = os.environ["EFR32SIM_BUILD"]
SITE = "lib/python3/dist-packages"


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True,
                   env=tool_environment())
    return prefix


def installed_python(prefix, *args, cwd=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("EFR32SIM")}
    env["PYTHONPATH"] = str(prefix / SITE)
    return subprocess.run([sys.executable, *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=120)


def test_the_installed_package_runs_the_installed_image(prefix):
    run = installed_python(prefix, "-c", """
import efr32sim
print(efr32sim.__file__)
print(efr32sim.CALCULATOR_ELF)
with efr32sim.Board(efr32sim.CALCULATOR_ELF) as board:
    board.type("12\\r18\\r")
    print(board.expect("GCD = 6").decode().splitlines()[-1])
""")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [f"{prefix}/{SITE}/efr32sim/__init__.py",
                                       f"{prefix}/share/efr32sim/calculator.elf", "GCD = 6"]


def test_pytest_finds_the_installed_plugin(prefix, tmp_path):
    (tmp_path / "test_gcd.py").write_text(
        "def test_gcd(board):\n    board.type('12\\r18\\r')\n    board.expect('GCD = 6')\n")
    run = installed_python(prefix, "-m", "pytest", "-p", "no:cacheprovider", cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "plugins: efr32sim-0.1.0" in run.stdout and "1 passed" in run.stdout
