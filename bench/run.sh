#!/usr/bin/env bash
# The benchmark suite in one command: builds what it needs, runs the micro
# benchmarks and the side-by-side benchmarks against our bare reference
# programs, and prints a table of the ratios.
#
#   bench/run.sh [--quick]
#
# Needs root (the stand-in site lives in a network namespace), Xvfb, openbox,
# dbus-daemon, wmctrl and openssl, as the end-to-end tests do.
# Environment: TAMBLE_BUILD_DIR (default: build), BENCH_OUT, STARTUP_RUNS (10),
# ROUNDTRIP_CALLS (1000 calls of each program per pace). --quick runs 3
# start-ups of each and 200 round-trip calls per pace.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TAMBLE_BUILD_DIR:-$ROOT/build}
STARTUP_RUNS=${STARTUP_RUNS:-10}
ROUNDTRIP_CALLS=${ROUNDTRIP_CALLS:-1000}
ROUNDTRIP_IDLE=30
if [[ "${1:-}" == "--quick" ]]; then
  STARTUP_RUNS=3
  ROUNDTRIP_CALLS=200
  ROUNDTRIP_IDLE=10
fi

# BENCH_OUT names a directory that keeps the figures (JSON) of the run.
if [[ -n "${BENCH_OUT:-}" ]]; then
  OUT=$BENCH_OUT
  mkdir -p "$OUT"
else
  OUT=$(mktemp -d /tmp/tamble-bench.XXXXXX)
  trap 'rm -rf "$OUT"' EXIT
fi

echo "== build ($BUILD)"
# Configured (again) with the benchmarks on, whatever the build had before.
cmake -S "$ROOT" -B "$BUILD" -DTAMBLE_BENCH=ON >"$OUT/cmake.log" 2>&1 || { cat "$OUT/cmake.log"; exit 1; }
targets=(tamble-desktop tamble_micro_bench bare_webview echo_webview served_counter bare_ipc_sink)
# The second-launch benchmark brings its own reference program when it is there.
if [[ -f "$ROOT/bench/second_launch/CMakeLists.txt" ]]; then
  mapfile -t extra < <(sed -n 's/^[[:space:]]*add_executable(\([A-Za-z0-9_.+-]*\).*/\1/p' \
    "$ROOT/bench/second_launch/CMakeLists.txt")
  targets+=("${extra[@]}")
fi
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}" >"$OUT/build.log" 2>&1 \
  || { tail -50 "$OUT/build.log"; exit 1; }

export TAMBLE_BUILD_DIR="$BUILD"
export TAMBLE_BINARY="$BUILD/tamble-desktop"

# A benchmark that fails is named in the summary; the others still run.
failed=()
step() {
  local name=$1
  shift
  echo "== $name"
  "$@" || { echo "** $name failed (status $?)"; failed+=("$name"); }
}

step "micro benchmarks" \
  "$BUILD/bench/tamble_micro_bench" --benchmark_out="$OUT/micro.json" --benchmark_out_format=json

step "start-up against bare_webview ($STARTUP_RUNS runs each)" \
  /usr/bin/python3 "$ROOT/bench/startup/bench_startup.py" --runs "$STARTUP_RUNS" --json "$OUT/startup.json"

step "bridge round trip against echo_webview ($ROUNDTRIP_CALLS calls of each program per pace)" \
  /usr/bin/python3 "$ROOT/bench/bridge_roundtrip/bench_roundtrip.py" --calls "$ROUNDTRIP_CALLS" \
  --slow-calls "$ROUNDTRIP_CALLS" --idle-seconds "$ROUNDTRIP_IDLE" --json "$OUT/roundtrip.json"

step "a keyless frame's large requests against bare_ipc_sink (64 and 512 MiB, both roads)" \
  /usr/bin/python3 "$ROOT/bench/keyless_flood/bench_keyless_flood.py" --json "$OUT/keyless_flood.json"

# The second-launch benchmark (bench/second_launch/run.py) when it is there.
second_launch() {
  set -o pipefail
  /usr/bin/python3 "$ROOT/bench/second_launch/run.py" --build "$BUILD" | tee "$OUT/second_launch.txt"
}
if [[ -f "$ROOT/bench/second_launch/run.py" ]]; then
  step "second launch against a GtkApplication hand-over" second_launch
fi

echo
echo "== summary ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
/usr/bin/python3 - "$OUT" "${failed[@]}" <<'PY'
import json, os, re, sys

out = sys.argv[1]
failed = sys.argv[2:]

def load(name):
    path = os.path.join(out, name)
    return json.load(open(path)) if os.path.exists(path) else None

rows = []  # (benchmark, tamble, reference or goal, ratio, goal, met)
notes = []

s = load("startup.json")
if s:
    t, b = s["tamble-desktop"], s["bare_webview"]
    rows.append(("start-up, exec to load (median of %d)" % s["runs"], "%.0f ms" % t["load_ms"]["median"],
                 "%.0f ms bare_webview" % b["load_ms"]["median"], "%.3f" % s["time_ratio"], "<= 1.05",
                 s["time_ratio"] <= 1.05))
    rows.append(("  the same, paired by round (median)", "", "", "%.3f" % s["paired_time_ratio"]["median"],
                 "<= 1.05", s["paired_time_ratio"]["median"] <= 1.05))
    rows.append(("  CPU time of all its processes to load", "%.0f ms" % t["cpu_ms"]["median"],
                 "%.0f ms bare_webview" % b["cpu_ms"]["median"], "%.3f" % s["cpu_ratio"], "", None))
    rows.append(("start-up, UI peak memory VmHWM", "%.1f MiB" % (t["vmhwm_kib"]["median"] / 1024),
                 "%.1f MiB bare_webview" % (b["vmhwm_kib"]["median"] / 1024), "%+.1f MiB" % s["memory_diff_mib"],
                 "<= +5 MiB", s["memory_diff_mib"] <= 5))

r = load("roundtrip.json")
if r:
    if "error" in r:
        rows.append(("bridge round trip, is_maximized", "not measurable (1)", "echo_webview", "-", "", None))
        notes.append("(1) " + r["error"])
    else:
        # Every ratio is tamble-desktop's against echo_webview's in the same
        # run; the A/A column is a second echo_webview's against the first.
        for pace, e in r["summary"]["paces"].items():
            t, q, aa = e["tamble"], e["tamble_ratio"], e["echo2_ratio"]
            checks = [("UI CPU per call", "ui_ms_per_call", "%.3f ms", "<= 1.10", lambda v: v <= 1.10),
                      ("web CPU per call", "web_ms_per_call", "%.3f ms", "<= 1.10", lambda v: v <= 1.10),
                      ("p50 latency", "p50_ms", "%.3f ms", "<= 1.10", lambda v: v <= 1.10),
                      ("p99 latency", "p99_ms", "%.3f ms", "<= 1.10", lambda v: v <= 1.10)]
            if pace == "back to back":
                checks.append(("rate", "rate", "%.0f /s", ">= 0.90", lambda v: v >= 0.90))
            for label, key, fmt, goal, met in checks:
                rows.append(("round trip %s, %s" % (pace, label), fmt % t[key],
                             (fmt % e["echo"][key]) + " echo (A/A %.3f)" % aa[key], "%.3f" % q[key], goal,
                             met(q[key])))
            # Not a goal: the script's own share of a call, beside one fetch.
            rows.append(("round trip %s, page's share of a call" % pace, "%.1f us" % t["send_us_per_call"],
                         "%.1f us echo (A/A %.3f)" % (e["echo"]["send_us_per_call"], aa["send_us_per_call"]),
                         "%.3f" % q["send_us_per_call"], "", None))
        idle = r["summary"]["idle"]
        rows.append(("round trip idle %g s, UI CPU" % r["idle_seconds"], "%.1f ms" % idle["tamble"]["ui_ms"],
                     "%.1f ms bare_webview" % idle["plain"]["ui_ms"], "", "<= bare",
                     idle["tamble"]["ui_ms"] <= idle["plain"]["ui_ms"]))
        pointer = r["summary"]["pointer"]
        rows.append(("round trip pointer moving %g s, UI CPU" % r["pointer_seconds"],
                     "%.1f ms" % pointer["tamble"]["ui_ms"], "%.1f ms bare_webview" % pointer["plain"]["ui_ms"],
                     "", "", None))
        # Not a goal: how soon the UI process sleeps once the calls stop.
        for key, label in (("after_burst", "2 s after a burst of 1,000 calls"),
                           ("after_paced", "2 s after a call every 20 ms")):
            after = r["summary"][key]
            rows.append(("round trip %s, UI CPU" % label, "%.1f ms" % after["tamble"]["ui_ms"],
                         "%.1f ms echo (A/A %.1f ms)" % (after["echo"]["ui_ms"], after["echo2"]["ui_ms"]),
                         "", "", None))
        for who, v in r["summary"]["served"].items():
            rows.append(("round trip %s: replies served = page's calls" % who, str(v["served"]),
                         str(v["page_calls"]), "", "equal", v["served"] == v["page_calls"]))

k = load("keyless_flood.json")
if k:
    t, b = k["tamble-desktop"], k["bare_ipc_sink"]
    for case, f in t.items():
        if not isinstance(f, dict):
            continue
        if "skipped" in f:
            rows.append(("keyless frame %s" % case, "not sent (2)", "", "", "", None))
            if "(2) " + f["skipped"] not in notes:
                notes.append("(2) " + f["skipped"])
            continue
        g, bg = f["growth_kib"], b.get(case, {}).get("growth_kib")
        if g is None:
            rows.append(("keyless frame %s, the program lives" % case, "ended", "", "", "lives", False))
            continue
        # The goals are the 64 MiB cases'; of the larger ones, that the
        # program lives and the page's calls are answered.
        goal = case.endswith(" 64 MiB")
        if bg:
            ratio = g / bg
            rows.append(("keyless frame %s, UI peak memory growth" % case, "%.1f MiB" % (g / 1024),
                         "%.1f MiB bare_ipc_sink" % (bg / 1024), "%.3f" % ratio, "<= 1.15" if goal else "",
                         ratio <= 1.15 if goal else None))
        served = not f["calls_failed"] and f["calls_made"] > 0
        late = b.get(case, {}).get("timer_lateness_ms")
        rows.append(("keyless frame %s, slowest page call" % case,
                     "%.0f ms" % f["slowest_call_ms"] + ("" if served else " (calls failed)"),
                     "" if late is None else "timer late %.0f ms bare_ipc_sink" % late, "",
                     "<= 1000 ms" if goal else "lives, answered",
                     served and (f["slowest_call_ms"] <= 1000 or not goal)))

sl = os.path.join(out, "second_launch.txt")
if os.path.exists(sl):
    text = open(sl).read()
    med = {m.group(1): float(m.group(2))
           for m in re.finditer(r"^(tamble-desktop|GtkApplication)\s+[\d.]+\s+([\d.]+)", text, re.M)}
    ratio = re.search(r"GtkApplication median: ([\d.]+)", text)
    if ratio and len(med) == 2:
        rows.append(("second launch, exec to exit (median)", "%.1f ms" % med["tamble-desktop"],
                     "%.1f ms GtkApplication" % med["GtkApplication"], ratio.group(1), "<= 1.00",
                     float(ratio.group(1)) <= 1.0))
        paired = re.search(r"paired by round ([\d.]+)", text)
        if paired:
            rows.append(("  the same, paired by round (median)", "", "", paired.group(1), "<= 1.00",
                         float(paired.group(1)) <= 1.0))
        cpu = re.search(r"CPU time ([\d.]+)", text)
        if cpu:
            rows.append(("  CPU time of the launch", "", "", cpu.group(1), "", None))
    else:
        rows.append(("second launch", "see its output above", "", "", "", None))

# Goals of the micro benchmarks, by name, in nanoseconds.
goals = [(r"SchemeRequestToService", 5e3), (r"Lookup|FindAllowed|AccessEntr", 1e3),
         (r"ThousandEntries", 1e6), (r"InvokeKey|RenderInvokeScript|KeyAndRender", 1e6)]
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
m = load("micro.json")
for bm in (m or {}).get("benchmarks", []):
    if bm.get("run_type", "iteration") != "iteration":
        continue
    ns = bm["real_time"] * scale[bm["time_unit"]]
    cpu = bm["cpu_time"] * scale[bm["time_unit"]]
    goal = next((g for pat, g in goals if re.search(pat, bm["name"])), None)
    fmt = lambda v: "%.2f us" % (v / 1e3) if v < 1e6 else "%.2f ms" % (v / 1e6)
    # Wall-clock time against the goal; the CPU time beside it shows how much
    # of it the other work on the machine took.
    shown = "%s (cpu %s)" % (fmt(ns), fmt(cpu))
    if goal is None:
        rows.append(("micro " + bm["name"], shown, "", "", "", None))
    else:
        goal_text = "%g us" % (goal / 1e3) if goal < 1e6 else "%g ms" % (goal / 1e6)
        rows.append(("micro " + bm["name"], shown, "goal " + goal_text, "%.3f" % (ns / goal), "< 1", ns < goal))

headers = ("benchmark", "tamble", "against", "ratio", "goal", "met")
cells = [headers] + [(a, b, c, d, e, "-" if f is None else ("yes" if f else "NO")) for a, b, c, d, e, f in rows]
widths = [max(len(str(row[i])) for row in cells) for i in range(len(headers))]
for n, row in enumerate(cells):
    print("  ".join(str(v).ljust(w) for v, w in zip(row, widths)).rstrip())
    if n == 0:
        print("  ".join("-" * w for w in widths))
for note in notes:
    print(note)
for name in failed:
    print("FAILED: " + name)
PY
[[ ${#failed[@]} -eq 0 ]]
