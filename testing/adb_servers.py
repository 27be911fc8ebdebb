#!/usr/bin/env python3
"""Finds adb servers that the test run started and left running.

Every test process marks its environment (tests/TestSupport/TestEnvironment.cpp):

  VELTRANE_TEST_BINARY   the test executable's absolute path
  VELTRANE_TEST_NAME     the test's name as CTest knows it
  VELTRANE_TEST_PROCESS  "<pid>:<start time>" of the test process

Whatever the test starts inherits these, and so does an adb server that a
plain `adb start-server` forks as a daemon (which leaves its parent's
session, so only its environment still tells whose it is).

  adb_servers.py start STAMP            notes when the run begins
  adb_servers.py check STAMP BUILD_DIR  stops (by process id) every adb server
                                        started since by a test of BUILD_DIR
                                        whose process has ended, naming the
                                        test; fails when there was one
  adb_servers.py self-test              shows that check finds a real adb
                                        daemon left by a "test", and only that
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def start_ticks(pid):
    """The process's start time in clock ticks since boot, or None when it has
    ended (a zombie has too: nobody may reap a daemon whose parent is gone)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name in parentheses may hold spaces; fields follow the last ')'.
    fields = stat[stat.rindex(b")") + 2:].split()
    return None if fields[0] in (b"Z", b"X") else int(fields[19])


def now_ticks():
    with open("/proc/uptime") as f:
        return int(float(f.read().split()[0]) * TICKS)


def read_nul_list(path):
    with open(path, "rb") as f:
        return [part.decode(errors="replace") for part in f.read().split(b"\0") if part]


def adb_servers():
    """(pid, command line, environment) of every adb server process readable here."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            argv = read_nul_list(f"/proc/{entry}/cmdline")
            if not argv or os.path.basename(argv[0]) != "adb" or "server" not in argv[1:]:
                continue
            env = dict(item.split("=", 1) for item in read_nul_list(f"/proc/{entry}/environ") if "=" in item)
        except OSError:
            continue
        yield int(entry), argv, env


def test_process_alive(marker):
    pid, _, started = marker.partition(":")
    return pid.isdigit() and started.isdigit() and start_ticks(int(pid)) == int(started)


def left_behind(since, build_dir):
    root = os.path.realpath(build_dir) + os.sep
    found = []
    for pid, argv, env in adb_servers():
        binary = env.get("VELTRANE_TEST_BINARY", "")
        # A server without the marks is another program's (an IDE's, the one a
        # plugged-in phone started, another test run's private one): never ours.
        if not os.path.isabs(binary) or not os.path.realpath(binary).startswith(root):
            continue  # not one of this build's tests: another person's or another build's server
        started = start_ticks(pid)
        if started is None or started < since:
            continue
        # A test still running (of another run in the same build) may still stop it.
        if test_process_alive(env.get("VELTRANE_TEST_PROCESS", "")):
            continue
        found.append((pid, " ".join(argv), env.get("VELTRANE_TEST_NAME", "an unnamed test")))
    return found


def stop(pid):
    started = start_ticks(pid)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        if start_ticks(pid) != started:
            return
        time.sleep(0.05)
    if start_ticks(pid) == started:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def check(stamp, build_dir, out=sys.stdout):
    with open(stamp) as f:
        since = int(f.read().strip())
    found = left_behind(since, build_dir)
    if found:
        # A server told to go (kill-server) by the last tests may still be on its way out.
        time.sleep(1)
        found = left_behind(since, build_dir)
    for pid, command, test in found:
        print(f"{test} left an adb server running: process {pid}, \"{command}\"; stopping it", file=out)
        stop(pid)
    if not found:
        print("no adb server of this run is left running", file=out)
    return 1 if found else 0


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def self_test():
    adb = os.environ.get("VELTRANE_TEST_ADB", "adb")
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        stamp = os.path.join(folder, "stamp")
        build = os.path.join(folder, "build")
        other_build = os.path.join(folder, "build-other")
        with open(stamp, "w") as f:
            f.write(str(now_ticks()))
        dead = subprocess.Popen(["true"])
        dead.wait()

        def daemon(build_dir, name, owner):
            port = free_port()
            env = {key: value for key, value in os.environ.items() if not key.startswith("VELTRANE_TEST_")}
            env.update(HOME=folder, ANDROID_ADB_SERVER_PORT=str(port))
            if build_dir is not None:
                env.update(VELTRANE_TEST_BINARY=os.path.join(build_dir, "tests", "SomeTests"),
                           VELTRANE_TEST_NAME=name, VELTRANE_TEST_PROCESS=owner)
            subprocess.run([adb, "start-server"], env=env, check=True, capture_output=True, timeout=30)
            for pid, argv, _ in adb_servers():
                if f"tcp:{port}" in " ".join(argv):
                    return pid
            raise RuntimeError(f"no adb server found on port {port}")

        dead_owner = f"{dead.pid}:{start_ticks(os.getpid())}"
        live_owner = f"{os.getpid()}:{start_ticks(os.getpid())}"
        left = daemon(build, "SomeTests.Suite.LeavesItsServer", dead_owner)
        running = daemon(build, "SomeTests.Suite.StillRunning", live_owner)
        foreign = daemon(other_build, "OtherTests.Suite.Elsewhere", dead_owner)
        # Another program's server, started during the run without the marks:
        # the check runs from a folder inside the build, as CTest runs it.
        unmarked = daemon(None, None, None)
        here = os.getcwd()
        os.makedirs(os.path.join(build, "tests"), exist_ok=True)
        os.chdir(os.path.join(build, "tests"))
        try:
            report = tempfile.TemporaryFile("w+")
            status = check(stamp, build, report)
            report.seek(0)
            text = report.read()
            if status != 1:
                failures.append("check passed with a server left behind")
            if "SomeTests.Suite.LeavesItsServer" not in text or str(left) not in text:
                failures.append("check did not name the test and the process: " + text)
            if start_ticks(left) is not None:
                failures.append("check did not stop the server left behind")
            for pid, what in ((running, "a running test's"), (foreign, "another build's"),
                              (unmarked, "another program's unmarked")):
                if start_ticks(pid) is None or str(pid) in text:
                    failures.append(f"check touched {what} server")
            # Once it is stopped the run is clean: servers of others do not count.
            if check(stamp, build, report) != 0:
                failures.append("check failed with no server of the run left")
        finally:
            os.chdir(here)
            for pid in (left, running, foreign, unmarked):
                if start_ticks(pid) is not None:
                    stop(pid)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "start":
        with open(argv[2], "w") as f:
            f.write(str(now_ticks()))
        return 0
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 2 and argv[1] == "self-test":
        return self_test()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
