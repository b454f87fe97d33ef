"""The README's Python transcripts (blocks of "$ " lines that run build/python),
run as written from the top of the tree; UPDATE_README=1 writes what they
print into the README instead."""
import os
import re
import subprocess

SOURCE = os.environ["EFR32SIM_SOURCE"]
BUILD = os.environ["EFR32SIM_BUILD"]
README = os.path.join(SOURCE, "README.md")
TIMING = re.compile(r" in \d+\.\d+s\b")


def blocks(text):
    """Each fenced block's body, as (begin, end) offsets into the text."""
    at, begin = 0, None
    for line in text.splitlines(keepends=True):
        if line.startswith("```"):
            if begin is None:
                begin = at + len(line)
            else:
                yield begin, at
                begin = None
        at += len(line)


def transcripts(text):
    for begin, end in blocks(text):
        lines = text[begin:end].splitlines(keepends=True)
        commands = []
        for line in lines:
            if not line.startswith("$ "):
                break
            commands.append(line[2:])
        if commands and "build/python" in commands[0]:
            yield begin + sum(map(len, commands)) + 2 * len(commands), end, "".join(commands)


def run(commands):
    here = re.sub(r"(^|[ =])build/", rf"\g<1>{BUILD}/", commands, flags=re.M)
    # As at a terminal: pytest prints its summary lines whole when CI or
    # BUILD_NUMBER is set, and cuts them to the width otherwise.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "CI", "BUILD_NUMBER")}
    env["COLUMNS"] = "80"
    out = subprocess.run(["bash", "-c", here], cwd=SOURCE, env=env, capture_output=True, text=True, timeout=120)
    return "".join(line.rstrip() + "\n" for line in (out.stdout + out.stderr).replace(BUILD + "/", "build/").splitlines())


def test_python_transcripts_are_what_they_print():
    with open(README) as f:
        text = f.read()
    found = list(transcripts(text))
    assert found, "the README shows a pytest session"
    for shown_begin, shown_end, commands in reversed(found):
        printed = run(commands)
        if os.environ.get("UPDATE_README") == "1":
            text = text[:shown_begin] + printed + text[shown_end:]
        else:
            assert TIMING.sub(" in 0.00s", printed) == TIMING.sub(" in 0.00s", text[shown_begin:shown_end]), commands
    if os.environ.get("UPDATE_README") == "1":
        with open(README, "w") as f:
            f.write(text)
