import os

import pytest

pytest_plugins = ["pytester"]

IMAGES = os.environ.get("EFR32SIM_IMAGES", "")
PROMPT1, PROMPT2, PROMPT3 = "Enter 1st number: ", "Enter 2nd number: ", "GCD = "


def tool_environment():
    """For programs built without the sanitizers (gdb, cmake): the sanitizer build's preload left out."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def image(name):
    path = os.path.join(IMAGES, name)
    if not os.path.exists(path):
        pytest.fail(f"{path}: no such test image (EFR32SIM_IMAGES names the build's tests/images)")
    return path


def cycle(first, second, gcd):
    """What the line shows for one dialogue cycle, from the second prompt's echo of the first number."""
    return f"{first}\r\n{PROMPT2}{second}\r\n{PROMPT3}{gcd}\r\n\r\n"
