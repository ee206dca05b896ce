"""Start-up of tamble-desktop against a bare GTK + WebKitGTK program
(bare_webview) loading the same page from the stand-in site, side by side in
one run: the time from exec to the page's load event, and the UI process's
peak memory (VmHWM), read just before the window is closed.

The page reports its load event to the site with POST /report; the time is
the site's receive time of that report minus the time the process was
started, taken the same way for both programs. The page's own clock
(performance.timeOrigin + now() at the load event) is shown beside it.

    python3 bench/startup/bench_startup.py [--runs N] [--json FILE]
"""

import argparse
import json
import os
import sys
import time

from side_by_side import (BARE_URL, BUILD, TAMBLE, close_and_wait, group_cpu_ms, launch, median, memory_kib,
                          open_session, order_of_round, paired_ratios, report_records, spread, wait_for_new_report)

BARE = os.path.join(BUILD, "bench", "startup", "bare_webview")

# A modest page: some markup, a style sheet and a script, the load event
# reported to the site. The same file serves both programs.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>start-up</title>
<style>
body { font: 15px sans-serif; margin: 2em; color: #222; }
header { display: flex; gap: 1em; align-items: center; }
.card { border: 1px solid #ccc; border-radius: 8px; padding: 1em; margin: 1em 0; }
</style></head>
<body>
<header><h1>Start-up</h1><nav><a href="#a">One</a> <a href="#b">Two</a></nav></header>
<main>
%CARDS%
</main>
<script>
window.addEventListener('load', function () {
  var now = performance.timeOrigin + performance.now();
  var bare = location.search.indexOf('bare=1') >= 0;
  fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'loaded', bare: bare, page_time: now }) });
});
</script>
</body></html>
""".replace("%CARDS%", "\n".join(
    f'<div class="card"><h2>Item {i}</h2><p>Text of item {i}, a line of ordinary words to lay out.</p></div>'
    for i in range(40)))

SETTLE = 0.5  # seconds between the report and the memory reading, both programs


def one_run(session, name):
    argv = [TAMBLE] if name == "tamble-desktop" else [BARE, BARE_URL]
    seen = len(report_records(session.site))
    seen_requests = len(session.site.requests())
    app, started = launch(session, argv)
    received, body = wait_for_new_report(session.site, seen, app, timeout=60)
    cpu_ms = group_cpu_ms(app.pid)
    with open(f"/proc/{app.pid}/comm") as f:
        comm = f.read().strip()
    if comm != os.path.basename(argv[0])[:15]:
        raise RuntimeError(f"process {app.pid} is {comm!r}, not {argv[0]}")
    if not isinstance(body, dict) or body.get("kind") != "loaded" or body.get("bare") != (name != "tamble-desktop"):
        raise RuntimeError(f"unexpected report from {name}: {body!r}")
    time.sleep(SETTLE)
    mem = memory_kib(app.pid)
    status = close_and_wait(session, app)
    if status != 0:
        raise RuntimeError(f"{name} ended with status {status}:\n" + app.stderr()[-2000:])
    first_get = next(r["time"] for r in session.site.requests()[seen_requests:] if r["method"] == "GET")
    return {
        "load_ms": (received - started) * 1000.0,
        "request_ms": (first_get - started) * 1000.0,
        "cpu_ms": cpu_ms,
        "page_load_ms": body["page_time"] - started * 1000.0,
        "vmhwm_kib": mem["VmHWM"],
        "vmrss_kib": mem["VmRSS"],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    for path in (TAMBLE, BARE):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first (bench/run.sh does)")

    names = ("tamble-desktop", "bare_webview")
    runs = {n: [] for n in names}
    with open_session() as s:
        s.site.page("index.html", PAGE)
        # One start of each, not counted, so that both find the binaries,
        # libraries and their data directories as a user's next start would.
        for name in names:
            one_run(s, name)
        for i in range(args.runs):
            for name in order_of_round(i, names):
                runs[name].append(one_run(s, name))
                print(f"  run {i + 1} {name}: {runs[name][-1]['load_ms']:.1f} ms, "
                      f"VmHWM {runs[name][-1]['vmhwm_kib'] / 1024:.1f} MiB", file=sys.stderr)

    result = {"runs": args.runs}
    for name in names:
        fig = {}
        for key in ("load_ms", "request_ms", "page_load_ms", "cpu_ms", "vmhwm_kib", "vmrss_kib"):
            values = [r[key] for r in runs[name]]
            fig[key] = {"median": median(values), "min": spread(values)[0], "max": spread(values)[1],
                        "all": values}
        result[name] = fig
    t, b = result["tamble-desktop"], result["bare_webview"]
    result["time_ratio"] = t["load_ms"]["median"] / b["load_ms"]["median"]
    paired = paired_ratios(t["load_ms"]["all"], b["load_ms"]["all"])
    result["paired_time_ratio"] = {"median": median(paired), "min": spread(paired)[0], "max": spread(paired)[1]}
    result["cpu_ratio"] = t["cpu_ms"]["median"] / b["cpu_ms"]["median"]
    result["page_time_ratio"] = t["page_load_ms"]["median"] / b["page_load_ms"]["median"]
    result["memory_diff_mib"] = (t["vmhwm_kib"]["median"] - b["vmhwm_kib"]["median"]) / 1024.0

    print(f"Start-up, exec to load event, {args.runs} runs each, interleaved (median [min-max]):")
    for name in names:
        f = result[name]
        print(f"  {name:15} {f['load_ms']['median']:8.1f} ms [{f['load_ms']['min']:.1f}-{f['load_ms']['max']:.1f}]"
              f"   page request at {f['request_ms']['median']:7.1f} ms"
              f"   page clock {f['page_load_ms']['median']:8.1f} ms"
              f"   CPU {f['cpu_ms']['median']:7.0f} ms"
              f"   VmHWM {f['vmhwm_kib']['median'] / 1024:7.1f} MiB"
              f" [{f['vmhwm_kib']['min'] / 1024:.1f}-{f['vmhwm_kib']['max'] / 1024:.1f}]")
    p = result["paired_time_ratio"]
    print(f"  time ratio {result['time_ratio']:.3f} (goal <= 1.05); paired by round {p['median']:.3f}"
          f" [{p['min']:.3f}-{p['max']:.3f}]; page clock {result['page_time_ratio']:.3f};"
          f" CPU time of all processes {result['cpu_ratio']:.3f}")
    print(f"  memory {result['memory_diff_mib']:+.1f} MiB (goal <= +5)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
