"""Bridge round trip: a page of the stand-in site calls
plugin:window|is_maximized through tamble-desktop's page bridge over the
custom scheme, each call awaited before the next, against the same page
sending the same POSTs to a bare custom-scheme echo (echo_webview) in the
same WebKit.

Both programs are started once and stay running, each in its own process
and window; they are measured in short bursts, in turns. The harness hands
out the turns through the stand-in site: the turn ({"who": "tamble"|"bare",
"seq": k}) is the "Turn" header of the site's empty file "turn" (the site
answers a file without a body at once, while a body waits about 40 ms on the
connection's delayed acknowledgement). Each page polls it and, when the turn
is its own with a new seq, makes one burst of --calls awaited calls, timed
with the page's clock, and reports {who, seq, ms, calls} to /report; then the
harness gives the turn to the other page. A few uncounted warm-up bursts of
each come first. The bursts go in pairs, one of each program, and the pairs
alternate which program goes first (tamble, echo, echo, tamble, ...), so that
each tamble burst has an echo burst a fraction of a second away: a change of
the machine's speed between pairs cancels out of the pair's ratio. (The first
burst of a pair tends to come out a few per cent faster than the second,
whichever program it is; the alternation cancels that too.)

The waiting page's polling is kept light, as it runs while the other page is
measured: one GET of "turn" (no-store, no body) every 20 ms, about 40 a
second. With what it still does after its own burst, the waiting program
then uses about a sixth of a core, the same for both programs' measurements.

Figures: each program's rate over all its counted bursts, the ratio of the
two (goal >= 0.90), and the median and spread of the per-pair ratios.
--self-check runs echo_webview in both places (an A/A run): its paired
median should be 1.0 within a few per cent.

    python3 bench/bridge_roundtrip/bench_roundtrip.py [--calls N] [--bursts N] [--warmup N]
                                                      [--self-check] [--json FILE]
"""

import argparse
import json
import math
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))

from side_by_side import (BARE_URL, BUILD, TAMBLE, launch, median, open_session,  # noqa: E402
                          process_group_alive, spread)
from harness import wait_until  # noqa: E402

ECHO = os.path.join(BUILD, "bench", "bridge_roundtrip", "echo_webview")

# In tamble-desktop the page goes through the bridge's own entry point; in
# the echo program it sends the request that entry point sends (the same
# address, headers and body) with fetch, and reads the JSON reply. A `who`
# query field names the page's turn when both places run the echo program.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>round trip</title></head>
<body><p>round trip</p>
<script>
var CALLS = %CALLS%, POLL_MS = 20;
var params = new URLSearchParams(location.search);
var bare = params.get('bare') === '1';
var who = params.get('who') || (bare ? 'bare' : 'tamble');
function report(body) {
  body.who = who;
  return fetch('/report', { method: 'POST', body: JSON.stringify(body) });
}
function bareCall() {
  return fetch('ipc://localhost/' + encodeURIComponent('plugin:window|is_maximized'), {
    method: 'POST',
    body: JSON.stringify({}),
    headers: { 'Content-Type': 'application/json', 'Tamble-Callback': '1234567',
               'Tamble-Error': '1234568', 'Tamble-Invoke-Key': '00000000000000000000' },
  }).then(function (r) { return r.json(); });
}
function tambleCall() {
  return window.__TAMBLE_INTERNALS__.invoke('plugin:window|is_maximized', {});
}
// The bridge warns on the console when the custom scheme fails and then
// takes the script-message road; that road is not the one measured here.
var schemeFailed = false;
var consoleWarn = console.warn;
console.warn = function () {
  if (String(arguments[0]).indexOf('custom protocol failed') >= 0) schemeFailed = true;
  return consoleWarn.apply(console, arguments);
};
function withDeadline(promise, ms) {
  return Promise.race([promise, new Promise(function (_, reject) {
    setTimeout(function () { reject(new Error('no reply within ' + ms + ' ms')); }, ms);
  })]);
}
function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
async function readTurn() {
  try {
    var r = await fetch('/turn', { cache: 'no-store' });
    return r.ok ? JSON.parse(r.headers.get('Turn')) : null;
  } catch (e) {
    return null;
  }
}
async function run() {
  var internals = window.__TAMBLE_INTERNALS__;
  if (!bare && !(internals && typeof internals.invoke === 'function')) {
    await report({ kind: 'error', error: 'the page has no bridge entry point' });
    return;
  }
  var call = bare ? bareCall : tambleCall;
  try {
    var first = await withDeadline(call(), 10000);
    if (schemeFailed) throw new Error('the custom scheme failed; the bridge fell back to script messages');
    await report({ kind: 'ready', reply: first, visibility: document.visibilityState,
                   focus: document.hasFocus() });
    var seen = -1;
    for (;;) {
      var turn = await readTurn();
      if (turn && turn.stop) return;
      if (!turn || turn.who !== who || turn.seq <= seen) {
        await sleep(POLL_MS);
        continue;
      }
      seen = turn.seq;
      var t0 = performance.now();
      for (var j = 0; j < CALLS; j++) await call();
      var ms = performance.now() - t0;
      if (schemeFailed) throw new Error('the custom scheme failed during the run');
      await report({ kind: 'burst', seq: turn.seq, calls: CALLS, ms: ms });
    }
  } catch (e) {
    await report({ kind: 'error', error: String(e && e.message || e) });
  }
}
window.addEventListener('load', function () { setTimeout(run, 0); });
</script>
</body></html>
"""

NAMES = {"tamble": "tamble-desktop", "bare": "echo_webview"}


class Reports:
    """The page reports (POST /report) in the site's request log, read from
    where the last read stopped: the log grows by every poll of the pages."""

    def __init__(self, site):
        self.path = site.log_path
        self.offset = 0
        self.partial = b""
        self.found = []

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
            # Only reports are parsed in full; the polls are most of the log.
            if b'"POST"' not in line:
                continue
            r = json.loads(line)
            if r["method"] == "POST" and r["path"].startswith("/report"):
                try:
                    out.append(json.loads(r["body"]))
                except ValueError:
                    out.append(r["body"])
        self.found += out
        return out


class Turns:
    """Hands out turns through the "Turn" header of the site's file "turn",
    written whole (a page never reads a half-written one), and waits for the
    burst's report."""

    def __init__(self, session, apps):
        self.root = session.site.root
        self.reports = Reports(session.site)
        self.apps = apps  # who -> App
        self.seq = 0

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
            for body in self.reports.new():
                if isinstance(body, dict) and body.get("kind") == "error":
                    raise RuntimeError(f"{NAMES.get(body.get('who'), body.get('who'))}: {body.get('error')}")
                if predicate(body):
                    return body
            for who, app in self.apps.items():
                if not app.running():
                    raise RuntimeError(f"{NAMES[who]} ended with status {app.proc.returncode}:\n"
                                       + app.stderr()[-2000:])
            time.sleep(0.002)
        raise RuntimeError(f"timed out waiting for {what}")

    def burst(self, who, timeout=120):
        self.seq += 1
        seq = self.seq
        started = time.monotonic()
        self.write({"who": who, "seq": seq})
        body = self.wait(lambda b: isinstance(b, dict) and b.get("kind") == "burst" and b.get("seq") == seq,
                         f"burst {seq} of {NAMES[who]}", timeout)
        if body.get("who") != who:
            raise RuntimeError(f"burst {seq} was {NAMES.get(body.get('who'))}'s, not {NAMES[who]}'s")
        return {"ms": body["ms"], "calls": body["calls"], "rate": body["calls"] / (body["ms"] / 1000.0),
                "started": started}


def window_of(session, pid, timeout=30):
    """The window of the process, by its _NET_WM_PID (both are titled Tamble)."""
    def find():
        for line in session.x("wmctrl", "-l", "-p").splitlines():
            parts = line.split(None, 4)
            if len(parts) >= 3 and parts[2] == str(pid):
                return int(parts[0], 16)
        return None
    return wait_until(find, timeout, 0.1, f"the window of process {pid}")


def close_all(session, apps):
    """Closes each window as a user would; returns each program's exit status."""
    status = {}
    for who, app in apps.items():
        if app.running():
            session.close_window(window_of(session, app.pid, timeout=10))
    for who, app in apps.items():
        status[who] = app.wait(timeout=20)
        wait_until(lambda: not process_group_alive(app.pid), 10, 0.05, "the web engine's processes to end")
    return status


def quartiles(values):
    if len(values) < 2:
        return (values[0], values[0]) if values else (float("nan"), float("nan"))
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def measure(args):
    """Runs the session; returns the bursts of each program, or raises."""
    if args.self_check:
        argv = {"tamble": [ECHO, BARE_URL + "&who=tamble"], "bare": [ECHO, BARE_URL]}
    else:
        argv = {"tamble": [TAMBLE], "bare": [ECHO, BARE_URL]}
    bursts = {"tamble": [], "bare": []}
    with open_session() as s:
        s.site.page("index.html", PAGE.replace("%CALLS%", str(args.calls)))
        apps = {}
        turns = Turns(s, apps)
        turns.write({"who": "", "seq": 0})
        ready = {}
        try:
            for who in ("tamble", "bare"):
                apps[who], _ = launch(s, argv[who])
                # One at a time: the start-up of one does not slow the other's
                # first call past its deadline.
                ready[who] = turns.wait(lambda b: isinstance(b, dict) and b.get("kind") == "ready"
                                        and b.get("who") == who, f"{NAMES[who]}'s page", 120)
                print(f"  {NAMES[who]} ready: first reply {json.dumps(ready[who].get('reply'))},"
                      f" page {ready[who].get('visibility')}, focus {ready[who].get('focus')}", file=sys.stderr)
            if not args.self_check and ready["tamble"].get("reply") is not False:
                raise RuntimeError(f"tamble-desktop: is_maximized answered {ready['tamble'].get('reply')!r},"
                                   " not false")
            for i in range(args.warmup):
                for who in ("tamble", "bare") if i % 2 == 0 else ("bare", "tamble"):
                    turns.burst(who)
            for k in range(args.bursts):
                for who in ("tamble", "bare") if k % 2 == 0 else ("bare", "tamble"):
                    bursts[who].append(turns.burst(who))
                t, b = bursts["tamble"][-1], bursts["bare"][-1]
                print(f"  pair {k + 1}: {t['rate']:.0f} / {b['rate']:.0f} calls/s = {t['rate'] / b['rate']:.3f}",
                      file=sys.stderr)
            turns.write({"stop": True})
        finally:
            status = close_all(s, apps) if apps else {}
        for who, code in status.items():
            if code != 0:
                raise RuntimeError(f"{NAMES[who]} ended with status {code}:\n" + apps[who].stderr()[-2000:])
    return bursts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=250, help="awaited calls in a burst")
    parser.add_argument("--bursts", type=int, help="counted bursts of each program (default: about 10,000 calls)")
    parser.add_argument("--warmup", type=int, default=4, help="uncounted bursts of each program first")
    parser.add_argument("--self-check", action="store_true",
                        help="echo_webview in both places (A/A): the ratios should be close to 1")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    if args.bursts is None:
        args.bursts = max(2, math.ceil(10000 / args.calls))
    for path in ((ECHO,) if args.self_check else (TAMBLE, ECHO)):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first (bench/run.sh does)")

    if args.self_check:
        NAMES["tamble"] = "echo_webview (A/A)"
    result = {"calls": args.calls, "bursts": args.bursts, "warmup": args.warmup, "self_check": args.self_check}
    try:
        bursts = measure(args)
    except (RuntimeError, AssertionError) as e:
        result["error"] = str(e)

    print(f"Bridge round trip, {args.bursts} bursts of {args.calls} calls in a row of each program, both running,"
          " alternating (all bursts [min-max of a burst]):")
    if "error" in result:
        print(f"  not measurable: {result['error']}")
    else:
        for who, key in (("tamble", "tamble-desktop"), ("bare", "echo_webview")):
            rates = [b["rate"] for b in bursts[who]]
            overall = sum(b["calls"] for b in bursts[who]) / (sum(b["ms"] for b in bursts[who]) / 1000.0)
            lo, hi = spread(rates)
            result[key] = {"rate": {"overall": overall, "median": median(rates), "min": lo, "max": hi,
                                    "all": rates}}
            print(f"  {NAMES[who]:15} {overall:8.0f} calls/s [{lo:.0f}-{hi:.0f}]   {1e6 / overall:7.1f} us per call")
        result["rate_ratio"] = result["tamble-desktop"]["rate"]["overall"] / result["echo_webview"]["rate"]["overall"]
        paired = [t["rate"] / b["rate"] for t, b in zip(bursts["tamble"], bursts["bare"])]
        gaps = [abs(t["started"] - b["started"]) * 1000 for t, b in zip(bursts["tamble"], bursts["bare"])]
        q1, q3 = quartiles(paired)
        result["paired_rate_ratio"] = {"median": median(paired), "min": spread(paired)[0], "max": spread(paired)[1],
                                       "q1": q1, "q3": q3, "all": paired}
        result["pair_gap_ms"] = {"median": median(gaps)}
        p = result["paired_rate_ratio"]
        print(f"  rate ratio {result['rate_ratio']:.3f} (goal >= 0.90); paired by burst {p['median']:.3f}"
              f" [{p['min']:.3f}-{p['max']:.3f}], middle half {q1:.3f}-{q3:.3f};"
              f" the two of a pair started {result['pair_gap_ms']['median']:.0f} ms apart (median)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
