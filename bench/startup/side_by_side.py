"""Helpers of the side-by-side benchmarks: tamble-desktop and a bare
reference program, each launched the same way inside the test harness's
session (Xvfb with openbox, private bus, https stand-in site in a network
namespace), in turns, with medians over the runs.

The harness (tests/e2e/harness.py) is used as it is; the launch below is
its launch with the exec time taken right before the process is made, and
with any program in place of tamble-desktop.
"""

import contextlib
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import App, Session, wait_until  # noqa: E402

BUILD = os.environ.get("TAMBLE_BUILD_DIR") or os.path.join(ROOT, "build")
TAMBLE = os.path.abspath(os.environ.get("TAMBLE_BINARY") or os.path.join(BUILD, "tamble-desktop"))
# The address tamble-desktop loads, compiled in; the bare programs load the
# same page with one more query field that tells the page which one it is in.
START_URL = "https://www.pellmarrow.com/?app=social"
BARE_URL = START_URL + "&bare=1"


@contextlib.contextmanager
def open_session(attempts=3):
    """A harness session; on a busy machine its set-up can miss one of its
    deadlines (the window manager's, the site's), so it is tried again."""
    for attempt in range(attempts):
        session = Session()
        try:
            session.__enter__()  # cleans up after itself when it fails
            break
        except AssertionError as e:
            if attempt == attempts - 1:
                raise
            print(f"  session set-up failed ({e}), trying again", file=sys.stderr)
    try:
        yield session
    finally:
        session.__exit__(None, None, None)


def launch(session, argv):
    """Starts argv inside the site's namespace with the harness's
    environment; returns the App and the wall-clock time of the start."""
    n = len(session.apps)
    out = os.path.join(session.dir, f"app{n}.stdout")
    err = os.path.join(session.dir, f"app{n}.stderr")
    full = ["ip", "netns", "exec", session.netns, *argv]
    env = session.env()
    with open(out, "wb") as o, open(err, "wb") as e:
        started = time.time()
        proc = subprocess.Popen(full, env=env, stdout=o, stderr=e, cwd=session.dir, start_new_session=True)
    app = App(session, proc, out, err)
    session.apps.append(app)
    return app, started


def report_records(site):
    """Every POST /report as (receive time, parsed body)."""
    out = []
    for r in site.requests():
        if r["method"] == "POST" and r["path"].startswith("/report"):
            try:
                body = json.loads(r["body"])
            except ValueError:
                body = r["body"]
            out.append((r["time"], body))
    return out


def wait_for_new_report(site, seen, app, timeout):
    """Waits for the first report after the first `seen` ones; fails early
    when the program has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        records = report_records(site)
        if len(records) > seen:
            return records[seen]
        if not app.running():
            raise RuntimeError(f"the program ended with status {app.proc.returncode} before the page reported:\n"
                               + app.stderr()[-2000:])
        time.sleep(0.02)
    raise RuntimeError("timed out waiting for the page's report:\n" + app.stderr()[-2000:])


def memory_kib(pid):
    """VmHWM and VmRSS of the process, in KiB."""
    found = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                found[key] = int(value.split()[0])
    return found


def _group_stats(pgid):
    """(pid, state, utime + stime in clock ticks) of every process of the group."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # after the command: state, ppid, pgrp, ..., utime and stime at 11 and 12
        if int(fields[2]) == pgid:
            found.append((int(entry), fields[0], int(fields[11]) + int(fields[12])))
    return found


def group_cpu_ms(pgid):
    """CPU time used so far by the program and its web engine processes (the
    process group it leads), in milliseconds; less moved by other work on
    the machine than the wall-clock time."""
    ticks = sum(t for _, _, t in _group_stats(pgid))
    return ticks * 1000.0 / os.sysconf("SC_CLK_TCK")


def process_group_alive(pgid):
    return any(state != "Z" for _, state, _ in _group_stats(pgid))


def close_and_wait(session, app, timeout=20.0):
    """Closes the program's window as a user would and waits until it and
    its web engine processes have ended; returns the exit status."""
    wid = session.wait_for_window(timeout=10)
    session.close_window(wid)
    status = app.wait(timeout=timeout)
    # The web and network processes leave with the UI process; wait for them
    # so that the next run does not share the machine with them.
    wait_until(lambda: not process_group_alive(app.pid), 10, 0.05, "the web engine's processes to end")
    wait_until(lambda: not session.windows(), 10, 0.05, "the window to go")
    return status


def median(values):
    return statistics.median(values) if values else float("nan")


def spread(values):
    """(min, max) of the values."""
    return (min(values), max(values)) if values else (float("nan"), float("nan"))


def paired_ratios(ours, theirs):
    """Ratio of each round's pair; the two of a pair ran one after the other,
    so a change of the machine's load between rounds cancels out."""
    return [a / b for a, b in zip(ours, theirs)]


def order_of_round(i, names):
    """Alternates which program goes first, so that neither always runs on
    the machine as the other one left it."""
    return list(names) if i % 2 == 0 else list(reversed(names))
