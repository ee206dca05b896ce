#!/usr/bin/env python3
"""Second-launch benchmark: the time from exec to exit of a second launch of
tamble-desktop, side by side with a GtkApplication program of ours
(gtk_handover) whose second launch hands over to its first instance on the
same session bus. tamble-desktop's second launch is its launcher's
hand-over, which ends before the program module (and with it the toolkit
and the web engine) is loaded. When the tests are built, a third line times
the guard alone: the tests' launch helper, which runs the full program's
guard (RequestName, then the hand-over) to tamble-desktop's first instance
without loading the toolkit.

Both first instances run on one private bus and display (the e2e harness's
session: Xvfb, openbox, dbus-daemon, the stand-in site for tamble-desktop).
The second launches alternate, run outside the site's namespace with the
same environment, and are timed from the spawn to the reaped exit.

    python3 bench/second_launch/run.py --build build [--runs 40] [--check]

--check makes the exit status 1 when tamble-desktop's median is slower.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import BUS_NAME, Session, wait_until  # noqa: E402

HANDOVER_ID = "com.pellmarrow.social.bench.Handover"


def name_owned(s, name):
    r = s.dbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
               "--method", "org.freedesktop.DBus.NameHasOwner", name)
    return r.stdout.strip() == "(true,)"


def timed_launch(argv, env, cwd):
    """Wall time from the spawn to the reaped exit and the process's own CPU
    time (user + system), in ms, with the exit status and the output."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    start = time.perf_counter_ns()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    killer = threading.Timer(60, proc.kill)  # a hung launch is ended by its PID
    killer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    killer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    err.seek(0)
    return elapsed, (usage.ru_utime + usage.ru_stime) * 1e3, proc.returncode, out.read(), err.read()


def summary(times):
    times = sorted(times)
    p90 = times[min(len(times) - 1, int(round(0.9 * (len(times) - 1))))]
    return {"min": times[0], "median": statistics.median(times), "p90": p90, "mean": statistics.fmean(times)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory")
    parser.add_argument("--runs", type=int, default=40, help="timed second launches of each program")
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--check", action="store_true", help="fail when tamble-desktop is slower")
    args = parser.parse_args()

    tamble = os.path.abspath(os.path.join(args.build, "tamble-desktop"))
    handover = os.path.abspath(os.path.join(args.build, "bench", "second_launch", "gtk_handover"))
    # The tests' launch helper: the same guard and hand-over to the same
    # first instance, in a process that links no toolkit. It shows what the
    # guard itself costs; optional (built with the tests).
    guard_alone = os.path.abspath(os.path.join(args.build, "tests", "single_instance_helper"))
    for path in (tamble, handover):
        if not os.access(path, os.X_OK):
            sys.exit(f"not built: {path}")
    os.environ["TAMBLE_BINARY"] = tamble

    with Session() as s:
        first = s.launch()
        s.wait_for_window()
        wait_until(lambda: name_owned(s, BUS_NAME), 15, what="tamble-desktop's name")
        env = s.env()
        s._spawn([handover], env=env, cwd=s.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: name_owned(s, HANDOVER_ID), 15, what="the GtkApplication's name")

        programs = [("tamble-desktop", [tamble, "--from-bench"]), ("GtkApplication", [handover, "--from-bench"])]
        if os.access(guard_alone, os.X_OK):
            programs.append(("guard alone", [guard_alone, "--from-bench"]))
        times = {name: [] for name, _ in programs}
        cpu = {name: [] for name, _ in programs}
        for i in range(args.warmup + args.runs):
            # Alternate which goes first, so that drift hits both alike.
            order = programs if i % 2 == 0 else programs[::-1]
            for name, argv in order:
                elapsed, cpu_ms, status, out, err = timed_launch(argv, env, s.dir)
                if status != 0:
                    sys.exit(f"{name}: second launch ended with {status}: {err.decode()!r}")
                if name != "GtkApplication" and (out or err):
                    sys.exit(f"{name}'s second launch wrote: {out!r} {err!r}")
                if i >= args.warmup:
                    times[name].append(elapsed)
                    cpu[name].append(cpu_ms)
        if not first.running():
            sys.exit("tamble-desktop's first instance ended during the run")
        tamble_windows = len(s.windows())

    print(f"second launch, exec to exit, {args.runs} runs each (ms); load average "
          + " ".join(open("/proc/loadavg").read().split()[:3]))
    print(f"{'program':<16}{'min':>9}{'median':>9}{'p90':>9}{'mean':>9}{'cpu med':>9}")
    stats = {}
    for name, _ in programs:
        st = stats[name] = summary(times[name])
        print(f"{name:<16}{st['min']:>9.2f}{st['median']:>9.2f}{st['p90']:>9.2f}{st['mean']:>9.2f}"
              f"{statistics.median(cpu[name]):>9.2f}")
    ratio = stats["tamble-desktop"]["median"] / stats["GtkApplication"]["median"]
    # The two launches of one round ran back to back, under the same load.
    paired = statistics.median(a / b for a, b in zip(times["tamble-desktop"], times["GtkApplication"]))
    cpu_ratio = statistics.median(cpu["tamble-desktop"]) / statistics.median(cpu["GtkApplication"])
    verdict = "no slower" if ratio <= 1.0 else "SLOWER"
    print(f"tamble-desktop / GtkApplication median: {ratio:.2f} ({verdict}); paired by round {paired:.2f}; "
          f"CPU time {cpu_ratio:.2f}; tamble-desktop windows at the end: {tamble_windows}")
    if args.check and ratio > 1.0:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
