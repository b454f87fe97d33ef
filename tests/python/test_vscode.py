"""The editor's debugger: .vscode/launch.json (Cortex-Debug on an external
GDB server) and the task in .vscode/tasks.json that starts that server."""
import json
import os
import re
import shutil
import subprocess

import pytest

from conftest import tool_environment

SOURCE = os.environ["EFR32SIM_SOURCE"]
BUILD = os.environ["EFR32SIM_BUILD"]


def load(name):
    with open(os.path.join(SOURCE, ".vscode", name)) as f:
        return json.load(f)


@pytest.fixture(scope="module")
def debug_setup():
    [launch] = [c for c in load("launch.json")["configurations"] if c["type"] == "cortex-debug"]
    tasks = {t["label"]: t for t in load("tasks.json")["tasks"]}
    assert launch["preLaunchTask"] in tasks, "the launch starts a task that exists"
    return launch, tasks[launch["preLaunchTask"]]


def in_this_build(argument):
    """A task's path under ${workspaceFolder}/build, in the build these tests run for."""
    return argument.replace("${workspaceFolder}/build", BUILD).replace("${workspaceFolder}", SOURCE)


def test_the_launch_debugs_what_the_task_serves(debug_setup):
    launch, task = debug_setup
    assert launch["servertype"] == "external" and launch["request"] == "launch"
    port = launch["gdbTarget"].rsplit(":", 1)[1]
    assert f"--gdb={port}" in task["args"], "the task serves the port the launch connects to"
    assert task["args"][-1] == launch["executable"], "the task runs the image the debugger reads"
    assert task["isBackground"]
    for path in [task["command"], launch["executable"], launch["svdFile"]]:
        assert os.path.exists(in_this_build(path)), path


def start_server(task):
    """The task's command on a free port; its first line is the GDB server's."""
    args = [re.sub(r"^--gdb=\d+$", "--gdb=0", in_this_build(a)) for a in task["args"]]
    server = subprocess.Popen([in_this_build(task["command"])] + args, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return server, server.stderr.readline().rstrip("\n")


def test_the_tasks_command_serves_gdb_and_the_launch_commands_reach_main(debug_setup):
    launch, task = debug_setup
    server, banner = start_server(task)
    try:
        background = task["problemMatcher"]["background"]
        assert re.search(background["beginsPattern"], banner) and re.search(background["endsPattern"], banner), \
            f"the editor waits for this line to know the server is up: {banner!r}"
        endpoint = re.search(r"on (\S+:\d+)", banner).group(1)
        if shutil.which(launch["gdbPath"]) is None:
            pytest.skip(f"{launch['gdbPath']} is not installed")
        # What Cortex-Debug does with an external server: connect, the launch commands, run to main.
        commands = ["set confirm off", f"target extended-remote {endpoint}"] + launch["overrideLaunchCommands"] + [
            f"break {launch['runToEntryPoint']}", "continue", "info symbol $pc", "detach"]
        gdb = subprocess.run([launch["gdbPath"], "-nx", "-batch", in_this_build(launch["executable"])]
                             + [a for c in commands for a in ("-ex", c)],
                             capture_output=True, text=True, timeout=60, env=tool_environment())
        assert re.search(r"^main in section \.text", gdb.stdout, re.M), gdb.stdout + gdb.stderr
        assert server.wait(timeout=20) == 0, "--gdb-exit: the server ends with the debug session"
    finally:
        server.kill()
        server.wait()
