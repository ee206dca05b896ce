"""Bridge round trip: a page of the stand-in site calls
plugin:window|is_maximized through tamble-desktop's page bridge over the
custom scheme 2,000 times in a row, each call awaited before the next,
against the same page doing the same number of POSTs to a bare custom-scheme
echo (echo_webview) in the same WebKit, side by side in one run.

Each round starts the program, lets the page warm up with 200 calls, times
2,000 with the page's clock and reports to the site; rounds alternate
between the two programs. The figure is the median rate, calls per second.

    python3 bench/bridge_roundtrip/bench_roundtrip.py [--rounds N] [--calls N] [--json FILE]
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))

from side_by_side import (BARE_URL, BUILD, TAMBLE, close_and_wait, launch, median,  # noqa: E402
                          open_session, order_of_round, paired_ratios, report_records, spread, wait_for_new_report)

ECHO = os.path.join(BUILD, "bench", "bridge_roundtrip", "echo_webview")

# In tamble-desktop the page goes through the bridge's own entry point; in
# the echo program it sends the request that entry point sends (the same
# address, headers and body) with fetch, and reads the JSON reply.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>round trip</title></head>
<body><p>round trip</p>
<script>
var CALLS = %CALLS%, WARM = 200;
var bare = location.search.indexOf('bare=1') >= 0;
function report(body) {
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
async function run() {
  var internals = window.__TAMBLE_INTERNALS__;
  if (!bare && !(internals && typeof internals.invoke === 'function')) {
    await report({ kind: 'roundtrip', bare: bare, error: 'the page has no bridge entry point' });
    return;
  }
  var call = bare ? bareCall : tambleCall;
  try {
    var first = await withDeadline(call(), 10000);
    if (schemeFailed) throw new Error('the custom scheme failed; the bridge fell back to script messages');
    for (var i = 1; i < WARM; i++) await call();
    var t0 = performance.now();
    for (var j = 0; j < CALLS; j++) await call();
    var ms = performance.now() - t0;
    if (schemeFailed) throw new Error('the custom scheme failed during the run');
    await report({ kind: 'roundtrip', bare: bare, calls: CALLS, ms: ms, reply: first });
  } catch (e) {
    await report({ kind: 'roundtrip', bare: bare, error: String(e && e.message || e) });
  }
}
window.addEventListener('load', function () { setTimeout(run, 0); });
</script>
</body></html>
"""


def one_round(session, name, calls):
    argv = [TAMBLE] if name == "tamble-desktop" else [ECHO, BARE_URL]
    seen = len(report_records(session.site))
    app, _ = launch(session, argv)
    _, body = wait_for_new_report(session.site, seen, app, timeout=120)
    status = close_and_wait(session, app)
    if not isinstance(body, dict) or body.get("kind") != "roundtrip":
        raise RuntimeError(f"unexpected report from {name}: {body!r}")
    if "error" in body:
        return {"error": body["error"]}
    if status != 0:
        raise RuntimeError(f"{name} ended with status {status}:\n" + app.stderr()[-2000:])
    return {"ms": body["ms"], "rate": body["calls"] / (body["ms"] / 1000.0), "reply": body.get("reply")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    for path in (TAMBLE, ECHO):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first (bench/run.sh does)")

    names = ("tamble-desktop", "echo_webview")
    rounds = {n: [] for n in names}
    result = {"rounds": args.rounds, "calls": args.calls}
    with open_session() as s:
        s.site.page("index.html", PAGE.replace("%CALLS%", str(args.calls)))
        # A first round of each, not counted; it also tells whether the
        # bridge answers at all.
        for name in names:
            probe = one_round(s, name, args.calls)
            if "error" in probe:
                result["error"] = f"{name}: {probe['error']}"
                break
            if name == "tamble-desktop" and probe["reply"] is not False:
                result["error"] = f"tamble-desktop: is_maximized answered {probe['reply']!r}, not false"
                break
        if "error" not in result:
            for i in range(args.rounds):
                for name in order_of_round(i, names):
                    rounds[name].append(one_round(s, name, args.calls))
                    print(f"  round {i + 1} {name}: {rounds[name][-1]['rate']:.0f} calls/s", file=sys.stderr)

    print(f"Bridge round trip, {args.calls} calls in a row, {args.rounds} rounds each, interleaved"
          " (median [min-max]):")
    if "error" in result:
        print(f"  not measurable: {result['error']}")
    else:
        for name in names:
            rates = [r["rate"] for r in rounds[name]]
            result[name] = {"rate": {"median": median(rates), "min": spread(rates)[0], "max": spread(rates)[1],
                                     "all": rates}}
            f = result[name]["rate"]
            print(f"  {name:15} {f['median']:8.0f} calls/s [{f['min']:.0f}-{f['max']:.0f}]"
                  f"   {1e6 / f['median']:7.1f} us per call")
        result["rate_ratio"] = result["tamble-desktop"]["rate"]["median"] / result["echo_webview"]["rate"]["median"]
        paired = paired_ratios(result["tamble-desktop"]["rate"]["all"], result["echo_webview"]["rate"]["all"])
        result["paired_rate_ratio"] = {"median": median(paired), "min": spread(paired)[0], "max": spread(paired)[1]}
        p = result["paired_rate_ratio"]
        print(f"  rate ratio {result['rate_ratio']:.3f} (goal >= 0.90); paired by round {p['median']:.3f}"
              f" [{p['min']:.3f}-{p['max']:.3f}]")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
