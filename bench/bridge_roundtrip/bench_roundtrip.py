"""Bridge round trip at a page's paces: a page of the stand-in site awaits
__TAMBLE__.window.isMaximized() in tamble-desktop, over the custom scheme,
and the same page sends the same POST (same headers, same body) with fetch
to echo_webview, a bare custom-scheme echo in the same WebKit, which
answers at once. A second echo_webview runs beside them as an A/A check:
its figures against the first echo's show what the method itself moves.
bare_webview (a GTK window with one web view and nothing else) loads the
page too, for the idle figures.

Every program is started once and stays running in its own process and
window, and makes 2,000 calls back to back and a few hundred at the slower
paces before anything is measured, so that the engine's one-time
compilations of the page's code fall outside the figures. The harness
hands out work through the "Turn" header of the site's empty file "turn"
(polled by each waiting page every 100 ms):

- the paces back to back, every 2 ms and every 20 ms, in rounds: in each
  round every program makes its share of the calls, one program at a time,
  the order turning from round to round;
- every 200 ms: all three at once, for the whole phase (one call takes a
  hundredth of the period, so they hardly meet), started a third of a
  period apart;
- after calls: each program in turn makes 1,000 calls at once, and
  another time a call every 20 ms for 2 s, and then sleeps; the processor
  time of the 2 s after its page's report is read;
- idle: every page sleeps without a fetch; the processor time of 30 s is
  read;
- the pointer: every page sleeps while xdotool moves the pointer over the
  desktop beside the windows, 100 times a second for 10 s.

Figures per program and pace: the UI process's and the web process's
processor time per call (the sum over their threads of the time the
scheduler counted, read from /proc before and after the phase, waits and
the page's report included), and the latency of each call as the page saw
it, p50 and p99; back to back also the rate; and the page's own share of
a call, the mean time until the call has returned its promise (for
tamble-desktop the bridge script's work up to and including fetch's, for
the echo the one fetch): the page's clock steps by 20 µs, but calls start
at any point of a step, so the mean of many resolves a few µs. Ratios are
tamble-desktop's (and the second echo's) against the first echo's. The
count of replies each program handed to WebKit (a preloaded counter,
served_counter.so) must equal the page's count of calls.

    python3 bench/bridge_roundtrip/bench_roundtrip.py [--calls N] [--rounds N] [--slow-calls N]
                                                      [--idle-seconds S] [--tamble PATH] [--json FILE]
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))

from side_by_side import BARE_URL, BUILD, TAMBLE, launch, open_session, process_group_alive  # noqa: E402
from harness import wait_until  # noqa: E402

ECHO = os.path.join(BUILD, "bench", "bridge_roundtrip", "echo_webview")
BARE = os.path.join(BUILD, "bench", "startup", "bare_webview")
COUNTER = os.path.join(BUILD, "bench", "bridge_roundtrip", "served_counter.so")

PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>round trip</title></head>
<body><p>round trip</p>
<script>
var POLL_MS = 100;
var params = new URLSearchParams(location.search);
var bare = params.get('bare') === '1';
var who = params.get('who') || (bare ? 'echo' : 'tamble');
var calls = 0;
function report(body) {
  body.who = who;
  return fetch('/report', { method: 'POST', body: JSON.stringify(body) });
}
function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
// The request the bridge sends for isMaximized, read the way the bridge
// reads its reply.
function fetchCall() {
  return fetch('ipc://localhost/' + encodeURIComponent('plugin:window|is_maximized'), {
    method: 'POST',
    body: JSON.stringify({ label: 'main' }),
    headers: { 'Content-Type': 'application/json', 'Tamble-Callback': '1234567',
               'Tamble-Error': '1234568', 'Tamble-Invoke-Key': '00000000000000000000' },
  }).then(function (r) {
    r.headers.get('tamble-outcome');
    r.headers.get('Content-Type');
    return r.json();
  });
}
function bridgeCall() { return window.__TAMBLE__.window.isMaximized(); }
var call = bare ? fetchCall : bridgeCall;
function good(v) { return bare ? (v && v.label === 'main') : v === false; }
var schemeFailed = false;
var consoleWarn = console.warn;
console.warn = function () {
  if (String(arguments[0]).indexOf('custom protocol failed') >= 0) schemeFailed = true;
  return consoleWarn.apply(console, arguments);
};
// The page's own share of a call: the time until call() returns its
// promise, that is the script's work up to and including fetch's.
var sendMs = 0;
async function one() {
  calls++;
  var s = performance.now();
  var pending = call();
  sendMs += performance.now() - s;
  var v = await pending;
  if (!good(v)) throw new Error('unexpected reply ' + JSON.stringify(v));
}
async function phase(p) {
  var lat = new Array(p.calls);
  if (p.delay) await sleep(p.delay);
  sendMs = 0;
  var t0 = performance.now();
  if (p.burst) {
    // Every call at once.
    var all = [];
    for (var b = 0; b < p.calls; b++) all.push(one());
    await Promise.all(all);
    return { calls: p.calls, ms: performance.now() - t0, lat_us: [], send_ms: sendMs };
  }
  for (var i = 0; i < p.calls; i++) {
    if (p.pace > 0) {
      var wait = t0 + i * p.pace - performance.now();
      if (wait > 0) await sleep(wait);
    }
    var s = performance.now();
    await one();
    lat[i] = Math.round((performance.now() - s) * 1000);
  }
  var ms = performance.now() - t0;
  if (schemeFailed) throw new Error('the custom scheme failed; the bridge fell back to script messages');
  return { calls: p.calls, ms: ms, lat_us: lat, send_ms: sendMs };
}
async function readTurn() {
  try {
    var r = await fetch('/turn', { cache: 'no-store' });
    return r.ok ? JSON.parse(r.headers.get('Turn')) : null;
  } catch (e) {
    return null;
  }
}
async function run() {
  try {
    var measured = who !== 'plain';
    if (measured) {
      if (!bare && !(window.__TAMBLE__ && window.__TAMBLE__.window)) throw new Error('the page has no bridge');
      for (var k = 0; k < 20; k++) await one();
    }
    // The clock's resolution as the page sees it: the smallest step.
    var step = Infinity, last = performance.now();
    for (var j = 0; j < 100000 && step === Infinity; j++) {
      var now = performance.now();
      if (now > last) step = now - last;
    }
    await report({ kind: 'ready', clock_step_ms: step, calls: calls, isolated: window.crossOriginIsolated });
    var seen = 0;
    for (;;) {
      var turn = await readTurn();
      if (turn && turn.stop) return;
      if (!turn || turn.seq <= seen) { await sleep(POLL_MS); continue; }
      seen = turn.seq;
      if (turn.sleep) { await sleep(turn.sleep); continue; }
      var mine = turn.go && turn.go[who];
      if (!mine) continue;
      var result = await phase(mine);
      result.kind = 'phase';
      result.seq = turn.seq;
      result.total = calls;
      await report(result);
      if (mine.rest) await sleep(mine.rest);
    }
  } catch (e) {
    await report({ kind: 'error', error: String(e && e.message || e) });
  }
}
window.addEventListener('load', function () { setTimeout(run, 0); });
</script>
</body></html>
"""

NAMES = {"tamble": "tamble-desktop", "echo": "echo_webview", "echo2": "echo_webview (A/A)",
         "plain": "bare_webview"}
MEASURED = ("tamble", "echo", "echo2")
PACES = (("back to back", 0), ("every 2 ms", 2), ("every 20 ms", 20), ("every 200 ms", 200))
# The calls each program makes before anything is measured: (calls, pace).
WARM_UP = ((2000, 0), (100, 2), (200, 20), (10, 200))


def task_cpu_ns(pid):
    """Processor time of each thread the process has now, in ns, by thread
    id, and the clock-tick total of /proc/PID/stat (which also holds the
    threads that have ended), in ns."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                threads[tid] = int(f.read().split()[0])
        except OSError:
            pass
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")
    return threads, ticks


def cpu_delta(before, after):
    """(ns, ns by clock ticks) between two task_cpu_ns readings: the threads
    that lived through both by their difference, threads started meanwhile
    whole. A thread that ended meanwhile is lost to the first figure and
    only counted, to 10 ms, by the second."""
    (b_threads, b_ticks), (a_threads, a_ticks) = before, after
    ns = sum(v - b_threads.get(tid, 0) for tid, v in a_threads.items())
    return ns, a_ticks - b_ticks


def web_process_of(pid):
    """The WebKitWebProcess that the UI process started."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
        except OSError:
            continue
        if int(rest.split()[1]) == pid and "WebKitWebProces" in head:
            return int(entry)
    return None


class Program:
    def __init__(self, who, app):
        self.who = who
        self.app = app
        self.pid = app.pid
        self.web = None
        self.count_file = None

    def cpu(self):
        ui = task_cpu_ns(self.pid)
        web = task_cpu_ns(self.web)
        return ui, web

    def served(self):
        try:
            with open(self.count_file, "rb") as f:
                data = f.read(8)
            return int.from_bytes(data, "little") if len(data) == 8 else 0
        except FileNotFoundError:
            return 0


class Reports:
    """The page reports (POST /report) in the site's request log, read from
    where the last read stopped."""

    def __init__(self, site):
        self.path = site.log_path
        self.offset = 0
        self.partial = b""

    def new(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        out = []
        for line in lines:
            if b'"POST"' not in line:
                continue
            r = json.loads(line)
            if r["method"] == "POST" and r["path"].startswith("/report"):
                try:
                    out.append(json.loads(r["body"]))
                except ValueError:
                    pass
        return out


class Turns:
    def __init__(self, session, programs):
        self.session = session
        self.root = session.site.root
        self.reports = Reports(session.site)
        self.programs = programs
        self.seq = 0
        self.pending = []

    def write(self, content):
        path = os.path.join(self.root, "turn")
        if not os.path.exists(path):
            open(path, "w").close()
        with open(path + ".tmp", "w") as f:
            json.dump({"Turn": json.dumps(content)}, f)
        os.replace(path + ".tmp", path + ".headers.json")

    def wait(self, predicate, what, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pending += self.reports.new()
            for body in self.pending:
                if body.get("kind") == "error":
                    raise RuntimeError(f"{NAMES.get(body.get('who'))}: {body.get('error')}")
            for i, body in enumerate(self.pending):
                if predicate(body):
                    return self.pending.pop(i)
            for p in self.programs.values():
                if not p.app.running():
                    raise RuntimeError(f"{NAMES[p.who]} ended with status {p.app.proc.returncode}:\n"
                                       + p.app.stderr()[-2000:])
            time.sleep(0.01)
        raise RuntimeError(f"timed out waiting for {what}")

    def next_seq(self, content):
        self.seq += 1
        content = dict(content, seq=self.seq)
        self.write(content)
        return self.seq

    def phase(self, work):
        """Hands out {who: phase} at once; returns {who: (report, ui, web)}
        with the processor time each program used from the hand-out to
        its report."""
        before = {who: self.programs[who].cpu() for who in work}
        seq = self.next_seq({"go": work})
        out = {}
        timeout = 60 + max(w["calls"] * max(w["pace"], 1) / 1000.0 for w in work.values()) * 2
        for who in work:
            body = self.wait(lambda b: b.get("kind") == "phase" and b.get("seq") == seq and b.get("who") == who,
                             f"phase {seq} of {NAMES[who]}", timeout)
            after = self.programs[who].cpu()
            ui = cpu_delta(before[who][0], after[0])
            web = cpu_delta(before[who][1], after[1])
            out[who] = (body, ui, web)
        return out

    def sleep_all(self, ms):
        self.next_seq({"sleep": ms})


def percentile(values, q):
    if not values:
        return float("nan")
    s = sorted(values)
    k = (len(s) - 1) * q
    lo, hi = math.floor(k), math.ceil(k)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def quiet_cpu(turns, programs, seconds, during=None):
    """Every page sleeps; the processor time of each program's UI and web
    process over `seconds`, in ms; `during` runs meanwhile."""
    turns.sleep_all(int((seconds + 5) * 1000))
    time.sleep(2.5)
    before = {who: p.cpu() for who, p in programs.items()}
    started = time.monotonic()
    if during:
        during(seconds)
    time.sleep(max(0.0, seconds - (time.monotonic() - started)))
    after = {who: p.cpu() for who, p in programs.items()}
    out = {who: {"ui_ms": cpu_delta(before[who][0], after[who][0])[0] / 1e6,
                 "web_ms": cpu_delta(before[who][1], after[who][1])[0] / 1e6} for who in programs}
    time.sleep(3)
    return out


def quiet_after(turns, programs, seconds, work):
    """Each measured program in turn makes the calls of `work` (a phase)
    and then sleeps; the processor time of its UI and web process over the
    `seconds` after its page's report, in ms."""
    out = {}
    for who in MEASURED:
        turns.phase({who: dict(work, rest=int((seconds + 3) * 1000))})
        before = programs[who].cpu()
        time.sleep(seconds)
        after = programs[who].cpu()
        out[who] = {"ui_ms": cpu_delta(before[0], after[0])[0] / 1e6,
                    "web_ms": cpu_delta(before[1], after[1])[0] / 1e6}
        time.sleep(3)
    return out


def move_pointer(session, seconds):
    """Moves the pointer over the desktop right of the windows (which are
    moved to the left edge), by one pixel every 10 ms."""
    steps = int(seconds * 100)
    argv = ["xdotool"]
    for i in range(steps):
        argv += ["sleep", "0.01", "mousemove_relative", "--", "1" if (i // 100) % 2 == 0 else "-1", "0"]
    session.x(*argv)


def window_of(session, pid, timeout=30):
    def find():
        for line in session.x("wmctrl", "-l", "-p").splitlines():
            parts = line.split(None, 4)
            if len(parts) >= 3 and parts[2] == str(pid):
                return int(parts[0], 16)
        return None
    return wait_until(find, timeout, 0.1, f"the window of process {pid}")


def measure(args):
    # The reply counters' files, removed with their directory at the end.
    with tempfile.TemporaryDirectory(prefix="tamble-served.") as counts:
        return measure_with_counters(args, counts)


def measure_with_counters(args, counts):
    argv = {"tamble": [args.tamble], "echo": [ECHO, BARE_URL + "&who=echo"],
            "echo2": [ECHO, BARE_URL + "&who=echo2"], "plain": [BARE, BARE_URL + "&who=plain"]}
    result = {"phases": [], "programs": {}}

    def record(pace, round_, got):
        for who, (body, ui, web) in got.items():
            result["phases"].append({"pace": pace, "round": round_, "who": who, "calls": body["calls"],
                                     "ms": body["ms"], "lat_us": body["lat_us"], "send_ms": body["send_ms"],
                                     "ui_ns": ui, "web_ns": web})
    with open_session() as s:
        s.site.page("index.html", PAGE, headers={"Cross-Origin-Opener-Policy": "same-origin",
                                                  "Cross-Origin-Embedder-Policy": "require-corp"})
        programs = {}
        turns = Turns(s, programs)
        turns.write({"seq": 0})
        try:
            for who in ("tamble", "echo", "echo2", "plain"):
                count_file = os.path.join(counts, who)
                env_argv = ["env", f"LD_PRELOAD={COUNTER}", f"SERVED_COUNT_FILE={count_file}"] + argv[who]
                app, _ = launch(s, env_argv)
                p = Program(who, app)
                p.count_file = count_file
                programs[who] = p
                ready = turns.wait(lambda b: b.get("kind") == "ready" and b.get("who") == who,
                                   f"{NAMES[who]}'s page", 120)
                p.web = wait_until(lambda: web_process_of(p.pid), 10, 0.1, f"{NAMES[who]}'s web process")
                result["programs"][who] = {"clock_step_ms": ready.get("clock_step_ms"),
                                           "isolated": ready.get("isolated")}
                print(f"  {NAMES[who]} ready (pid {p.pid}, web process {p.web}),"
                      f" page clock step {ready.get('clock_step_ms')} ms, isolated {ready.get('isolated')}", file=sys.stderr)
            # All windows to the left edge: the desktop right of them is
            # free for the pointer.
            for p in programs.values():
                s.x("xdotool", "windowmove", str(window_of(s, p.pid)), "0", "0")

            # Uncounted: the engine compiles the page's code (the harness's
            # loop and sleep, the promise machinery) in tiers as its counts
            # grow, each compilation tens of milliseconds of one process's
            # time; without this, one lands in some program's measured phase.
            for who in MEASURED:
                for calls, pace in WARM_UP:
                    turns.phase({who: {"calls": calls, "pace": pace}})
            print("  warm-up done", file=sys.stderr)

            for name, pace in PACES[:3]:
                per_round = -(-args.calls // args.rounds)
                for r in range(args.rounds):
                    order = list(MEASURED[r % 3:] + MEASURED[:r % 3])
                    for who in order:
                        record(name, r, turns.phase({who: {"calls": per_round, "pace": pace}}))
                print(f"  {name}: {args.calls} calls of each done", file=sys.stderr)
            name, pace = PACES[3]
            work = {who: {"calls": args.slow_calls, "pace": pace, "delay": i * pace // 3}
                    for i, who in enumerate(MEASURED)}
            record(name, 0, turns.phase(work))
            print(f"  {name}: {args.slow_calls} calls of each done", file=sys.stderr)

            result["after_burst"] = quiet_after(turns, programs, 2, {"calls": 1000, "pace": 0, "burst": True})
            result["after_paced"] = quiet_after(turns, programs, 2, {"calls": 100, "pace": 20})
            print("  2 s after a burst and after a call every 20 ms done", file=sys.stderr)
            result["idle"] = quiet_cpu(turns, programs, args.idle_seconds)
            print(f"  idle {args.idle_seconds} s done", file=sys.stderr)
            s.x("xdotool", "mousemove", "1600", "540")
            result["pointer"] = quiet_cpu(turns, programs, args.pointer_seconds,
                                          during=lambda secs: move_pointer(s, secs))
            print(f"  pointer {args.pointer_seconds} s done", file=sys.stderr)

            # Every reply a program handed over is one call of its page.
            result["served"] = {}
            for who in MEASURED:
                body = turns.phase({who: {"calls": 1, "pace": 0}})[who][0]
                result["served"][who] = {"page_calls": body["total"], "served": programs[who].served()}
            turns.write({"seq": turns.seq + 1, "stop": True})
        finally:
            for p in programs.values():
                if p.app.running():
                    try:
                        s.close_window(window_of(s, p.pid, timeout=10))
                    except Exception:
                        pass
            for p in programs.values():
                p.app.wait(timeout=20)
                wait_until(lambda: not process_group_alive(p.pid), 10, 0.05, "the web engine's processes to end")
    return result


def summarize(result):
    """Per program and pace: CPU per call, latency, rate; ratios to echo."""
    rows = {}
    for name, _ in PACES:
        for who in MEASURED:
            phases = [p for p in result["phases"] if p["pace"] == name and p["who"] == who]
            calls = sum(p["calls"] for p in phases)
            lat = [v / 1000.0 for p in phases for v in p["lat_us"]]
            ui = sum(p["ui_ns"][0] for p in phases)
            ui_ticks = sum(p["ui_ns"][1] for p in phases)
            web = sum(p["web_ns"][0] for p in phases)
            ms = sum(p["ms"] for p in phases)
            send_ms = sum(p["send_ms"] for p in phases)
            rows[(name, who)] = {"calls": calls, "ui_ms_per_call": ui / 1e6 / calls,
                                 "ui_ticks_ms_per_call": ui_ticks / 1e6 / calls,
                                 "web_ms_per_call": web / 1e6 / calls, "p50_ms": percentile(lat, 0.5),
                                 "p99_ms": percentile(lat, 0.99), "rate": calls / (ms / 1000.0),
                                 "send_us_per_call": send_ms * 1000 / calls}
    summary = {"paces": {}}
    for name, _ in PACES:
        entry = {}
        for who in MEASURED:
            entry[who] = rows[(name, who)]
        base = rows[(name, "echo")]
        for who in ("tamble", "echo2"):
            r = rows[(name, who)]
            entry[who + "_ratio"] = {k: r[k] / base[k] for k in ("ui_ms_per_call", "web_ms_per_call", "p50_ms",
                                                                 "p99_ms", "rate", "send_us_per_call")}
        summary["paces"][name] = entry
    summary["after_burst"] = result["after_burst"]
    summary["after_paced"] = result["after_paced"]
    summary["idle"] = result["idle"]
    summary["pointer"] = result["pointer"]
    summary["served"] = result["served"]
    return summary


GOALS = {"ui_ms_per_call": ("<=", 1.1), "web_ms_per_call": ("<=", 1.1), "p50_ms": ("<=", 1.1),
         "p99_ms": ("<=", 1.1)}


def print_summary(summary, programs_info):
    print("Bridge round trip: tamble-desktop and a second echo_webview (A/A) against echo_webview, per pace")
    for who, info in programs_info.items():
        print(f"  {NAMES[who]}: the page's clock steps by {info.get('clock_step_ms')} ms")
    header = (f"  {'pace':13} {'program':20} {'calls':>6} {'UI ms/call':>11} {'web ms/call':>12}"
              f" {'p50 ms':>8} {'p99 ms':>8} {'calls/s':>8} {'send µs':>8}")
    print(header)
    for name, entry in summary["paces"].items():
        for who in MEASURED:
            r = entry[who]
            print(f"  {name:13} {NAMES[who]:20} {r['calls']:6d} {r['ui_ms_per_call']:11.3f}"
                  f" {r['web_ms_per_call']:12.3f} {r['p50_ms']:8.3f} {r['p99_ms']:8.3f} {r['rate']:8.0f}"
                  f" {r['send_us_per_call']:8.1f}")
        for who in ("tamble", "echo2"):
            q = entry[who + "_ratio"]
            print(f"  {name:13} {'ratio ' + who:20} {'':6} {q['ui_ms_per_call']:11.3f} {q['web_ms_per_call']:12.3f}"
                  f" {q['p50_ms']:8.3f} {q['p99_ms']:8.3f} {q['rate']:8.3f} {q['send_us_per_call']:8.3f}")
    for label, key in (("2 s after a burst of 1,000 calls", "after_burst"),
                       ("2 s after a call every 20 ms for 2 s", "after_paced"), ("idle", "idle"),
                       ("pointer moving over the desktop", "pointer")):
        parts = ", ".join(f"{NAMES[w]} UI {v['ui_ms']:.1f} ms web {v['web_ms']:.1f} ms"
                          for w, v in summary[key].items())
        print(f"  {label}: {parts}")
    for who, v in summary["served"].items():
        ok = "equal" if v["served"] == v["page_calls"] else "DIFFERENT"
        print(f"  {NAMES[who]}: served {v['served']} replies, the page made {v['page_calls']} calls ({ok})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=1000, help="calls of each program per fast pace")
    parser.add_argument("--rounds", type=int, default=6,
                        help="rounds the fast paces' calls are spread over (a multiple of 3 lets each program go"
                             " first equally often)")
    parser.add_argument("--slow-calls", type=int, default=1000, help="calls of each program every 200 ms")
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--pointer-seconds", type=float, default=10)
    parser.add_argument("--tamble", default=TAMBLE, help="the tamble-desktop to measure")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    for path in (args.tamble, ECHO, BARE, COUNTER):
        if not os.access(path, os.R_OK):
            sys.exit(f"missing {path}: build first (bench/run.sh does)")
    out = {"calls": args.calls, "rounds": args.rounds, "slow_calls": args.slow_calls,
           "idle_seconds": args.idle_seconds, "pointer_seconds": args.pointer_seconds,
           "load_before": open("/proc/loadavg").read().split()[:3]}
    try:
        result = measure(args)
        out["summary"] = summarize(result)
        out["programs"] = result["programs"]
        out["load_after"] = open("/proc/loadavg").read().split()[:3]
        print_summary(out["summary"], result["programs"])
        print(f"  load average before {' '.join(out['load_before'])}, after {' '.join(out['load_after'])}")
    except (RuntimeError, AssertionError) as e:
        out["error"] = str(e)
        print(f"Bridge round trip not measurable: {e}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
