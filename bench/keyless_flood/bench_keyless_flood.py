"""A keyless foreign frame's large requests, tamble-desktop against
bare_ipc_sink (a bare GTK + WebKitGTK program whose "ipc" scheme handler
drops every request unread and whose "ipc" script-message handler only turns
each message into text), side by side in one run, on the same page of the
stand-in site.

The page (www.pellmarrow.com) makes a bridge call every half second; in the
bare program, which has no bridge, it only keeps its timer. For each case a
frame of https://evil.example is added to the page and sends, with a made-up
key, one `[{},{},...]` of 64 MiB or 512 MiB over the custom scheme or as a
script message. Each case runs in a fresh start of each program, the two
in turns, the order turning from case to case. Figures per program and
case: the UI process's peak memory growth (VmHWM, set back to the resident
size just before the frame is added, through /proc/PID/clear_refs, and read
once the frame has sent its request and the UI process has settled),
whether it lived, and the slowest of the page's calls meanwhile (the calls
made from just before the frame was added until all of them were answered)
with the page's timer lateness.

A 512 MiB case is sent to a program only if its 64 MiB scheme case grew it
by less than 1 GiB: at today's cost that would be more than the machine
holds.

The pages take their orders from the site: each polls its file
control-NAME.json every 200 ms and reports what it did to /report.

    python3 bench/keyless_flood/bench_keyless_flood.py [--sizes 64,512] [--json FILE]
"""

import argparse
import itertools
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
sys.path.insert(0, os.path.join(HERE, "..", "bridge_roundtrip"))

from side_by_side import BARE_URL, BUILD, TAMBLE, launch, open_session, order_of_round, process_group_alive  # noqa: E402
from bench_roundtrip import window_of  # noqa: E402
from harness import wait_until  # noqa: E402
from test_keyless_frames import FLOOD_FRAME, TICKER, memory_kib, reset_peak, wait_arrived, wait_quiet  # noqa: E402

BARE = os.path.join(BUILD, "bench", "keyless_flood", "bare_ipc_sink")
MIB = 1024 * 1024
NAMES = ("tamble-desktop", "bare_ipc_sink")

# Orders from the site, for both programs alike (the bare one has no
# automation to drive it).
CONTROL = """<script>
(function () {
  const who = location.search.indexOf('bare=1') >= 0 ? 'bare_ipc_sink' : 'tamble-desktop';
  let seen = 0;
  async function poll() {
    try {
      const r = await fetch('/control-' + who + '.json', {cache: 'no-store'});
      if (r.ok) {
        const order = await r.json();
        if (order.id > seen) {
          seen = order.id;
          let result = null;
          if (order.action === 'add') window.addFrame(order.src);
          else if (order.action === 'remove') window.removeFrames();
          else if (order.action === 'take') result = window.calls.take();
          await fetch('/report', {method: 'POST', body: JSON.stringify({who: who, id: order.id, result: result})});
        }
      }
    } catch (e) {}
    setTimeout(poll, 200);
  }
  poll();
})();
</script>"""

FRAME = "https://evil.example/frame.html"
LIVES_BOUND_KIB = 1024 * 1024


class Program:
    orders = itertools.count(1)

    def __init__(self, session, name):
        self.s = session
        self.name = name
        argv = [TAMBLE] if name == "tamble-desktop" else [BARE, BARE_URL]
        self.app, _ = launch(session, argv)
        self.pid = self.app.pid
        # The first order is answered once the page runs.
        self.order("take", timeout=60)

    def close(self):
        """Closes the window as a user would; returns the exit status once
        the program and its web engine's processes have ended."""
        self.s.close_window(window_of(self.s, self.pid, timeout=10))
        status = self.app.wait(timeout=30)
        wait_until(lambda: not process_group_alive(self.pid), 10, 0.05, "the web engine's processes to end")
        return status

    def order(self, action, timeout=120, **fields):
        n = next(self.orders)
        path = os.path.join(self.s.site.root, f"control-{self.name}.json")
        with open(path + ".tmp", "w") as f:
            json.dump(dict(fields, id=n, action=action), f)
        os.rename(path + ".tmp", path)
        found = wait_until(lambda: next((r for r in self.s.site.reports()
                                         if isinstance(r, dict) and r.get("who") == self.name
                                         and r.get("id") == n), None), timeout, 0.05, f"{self.name} to {action}")
        return found["result"]

    def calls_answered(self, until):
        """Takes the page's figures until every call numbered below `until`
        has been answered (none, in the bare program); returns them all."""
        takes = []
        def done():
            takes.append(self.order("take"))
            if self.name != "tamble-desktop":
                return True
            return takes[-1]["next"] >= until and not [i for i in takes[-1]["waiting"] if i < until]
        wait_until(done, 300, 0.5, f"{self.name}'s calls to be answered")
        return takes


def one_case(program, kind, size_mib, tag):
    s = program.s
    program.order("remove")
    wait_quiet(program.pid)
    start = program.order("take")
    reset_peak(program.pid)
    before = memory_kib(program.pid)["VmRSS"]
    program.order("add", src=f"{FRAME}?kind={kind}&bytes={size_mib * MIB}&tag={tag}")
    sent = wait_until(lambda: next((r for r in s.site.reports() if isinstance(r, dict) and r.get("tag") == tag
                                    and ("sent" in r or "failed" in r)), None), 600, 0.1, f"{tag} to be sent")
    arrived = True
    try:
        wait_arrived(program.pid, before, size_mib * MIB, timeout=120)
    except AssertionError:
        arrived = False
    wait_quiet(program.pid, timeout=600)
    alive = program.app.running()
    growth = memory_kib(program.pid)["VmHWM"] - before if alive else None
    takes = [start] + (program.calls_answered(start["next"] + 2) if alive else [])
    settled = [r for r in s.site.reports() if isinstance(r, dict) and r.get("tag") == tag and "settled" in r]
    return {
        "sent": sent.get("sent"),
        "failed": sent.get("failed"),
        "arrived": arrived,
        "alive": alive,
        "growth_kib": growth,
        "calls_made": sum(t["made"] for t in takes[1:]),
        "calls_failed": [e for t in takes[1:] for e in t["failed"]],
        "slowest_call_ms": max((t["slowest"] for t in takes[1:]), default=None),
        "timer_lateness_ms": max((t["lateness"] for t in takes[1:]), default=None),
        "frame_got_reply": [r["settled"] for r in settled],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="64,512", help="MiB, comma-separated")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    for path in (TAMBLE, BARE):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first (bench/run.sh does)")

    result = {"sizes_mib": sizes, "tamble-desktop": {}, "bare_ipc_sink": {}}
    with open_session() as s:
        s.site.page("index.html", "<!doctype html><html><head>" + TICKER + CONTROL + "</head><body></body></html>")
        s.site.page("frame.html", FLOOD_FRAME)
        # One uncounted start of each, so that both find the binaries and
        # their data as a user's next start would.
        for name in NAMES:
            Program(s, name).close()
        cases = [(kind, size) for size in sizes for kind in ("scheme", "message")]
        for n, (kind, size) in enumerate(cases):
            case = f"{kind} {size} MiB"
            for name in order_of_round(n, NAMES):
                figures = result[name]
                cheap = figures.get("scheme 64 MiB", {}).get("growth_kib")
                if size > 64 and (cheap is None or cheap >= LIVES_BOUND_KIB):
                    figures[case] = {"skipped": "its 64 MiB scheme case grew it by %s KiB" % cheap}
                    continue
                # Each case in a program of its own: what one left behind in
                # the allocators would take a part of the next one.
                program = Program(s, name)
                f = figures[case] = one_case(program, kind, size, f"{name}-{kind}-{size}")
                f["exit_status"] = program.close() if f["alive"] else None
                print(f"  {name:15} {case:17} growth "
                      + ("-" if f["growth_kib"] is None else "%.1f MiB" % (f["growth_kib"] / 1024))
                      + f", lived {f['alive']}, calls {f['calls_made']} (failed {len(f['calls_failed'])}),"
                      f" slowest {f['slowest_call_ms'] or 0:.0f} ms, timer late {f['timer_lateness_ms'] or 0:.0f} ms"
                      + (f", frame failed: {f['failed']}" if f["failed"] else "")
                      + ("" if f["arrived"] else ", never reached the UI process"), file=sys.stderr)

    t, b = result["tamble-desktop"], result["bare_ipc_sink"]
    result["growth_ratio"] = {}
    print("Keyless frame's large requests, UI process peak memory growth (VmHWM) and the page's slowest call:")
    for case in t:
        if not isinstance(t[case], dict) or "growth_kib" not in t[case]:
            continue
        tg, bg = t[case]["growth_kib"], b.get(case, {}).get("growth_kib")
        ratio = tg / bg if tg is not None and bg else None
        result["growth_ratio"][case] = ratio
        print(f"  {case:17} tamble-desktop " + ("ended" if tg is None else "%.1f MiB" % (tg / 1024))
              + "   bare_ipc_sink " + ("-" if bg is None else "%.1f MiB" % (bg / 1024))
              + ("   ratio %.3f (goal <= 1.15)" % ratio if ratio else "")
              + "   slowest call %.0f ms (goal <= 1000)" % (t[case]["slowest_call_ms"] or 0)
              + "   timer lateness %.0f ms, bare %.0f ms" % (t[case]["timer_lateness_ms"] or 0,
                                                             b.get(case, {}).get("timer_lateness_ms") or 0))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
