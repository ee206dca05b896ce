"""Instructions per bridge call in the UI process, counted by callgrind: a
steadier figure than processor time for comparing two builds of the scheme
handler, since it does not move with the machine's load.

tamble-desktop (the page awaits __TAMBLE__.window.isMaximized()) and
echo_webview (the same POST by fetch) each run under valgrind on the
round-trip benchmark's page, one after the other, and make --calls calls
back to back (or one every --pace ms) after the page's 20 warm-up calls.

- handler (the default): only the scheme handler and what it calls are
  counted (tamble-desktop's on_ipc_scheme_request, the echo's
  on_echo_request), warm-up calls included: the total over calls + 20.
- process: everything the UI process does, all threads, from right before
  the phase to right after it: the total over calls. How many main-loop
  iterations the calls take depends on timing, so this one moves by a few
  per cent from run to run.

Needs valgrind and what the round-trip benchmark needs (root, the harness's
session). Run nothing else that starts the harness's session at the same
time:

    python3 bench/bridge_roundtrip/instructions_per_call.py \
        [--tamble PATH] [--calls N] [--pace MS] [--mode handler|process] [--out DIR]
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))

import bench_roundtrip as rt  # noqa: E402
from side_by_side import BARE_URL, TAMBLE, launch, open_session  # noqa: E402
from harness import wait_until  # noqa: E402

WARM_UP = 20  # the page's calls before it reports ready
HANDLERS = {"tamble": "*on_ipc_scheme_request*", "echo": "*on_echo_request*"}


def total_of(path):
    with open(path) as f:
        text = f.read()
    m = re.search(r"^(?:summary|totals):\s+(\d+)", text, re.M)
    return int(m.group(1)) if m else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tamble", default=TAMBLE)
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--mode", choices=("handler", "process"), default="handler")
    parser.add_argument("--pace", type=int, default=0, help="ms from the start of one call to the next (0: back to back)")
    parser.add_argument("--out", help="where callgrind's files go (default: a new temporary directory)")
    args = parser.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="tamble-callgrind.")
    os.makedirs(out, exist_ok=True)
    argv = {"tamble": [args.tamble], "echo": [rt.ECHO, BARE_URL + "&who=echo"]}
    with open_session() as s:
        s.site.page("index.html", rt.PAGE, headers={"Cross-Origin-Opener-Policy": "same-origin",
                                                    "Cross-Origin-Embedder-Policy": "require-corp"})
        programs = {}
        turns = rt.Turns(s, programs)
        turns.write({"seq": 0})
        try:
            for who in ("tamble", "echo"):
                vg = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}/{who}.%p.out"]
                if args.mode == "handler":
                    vg += ["--collect-atstart=no", f"--toggle-collect={HANDLERS[who]}"]
                app, _ = launch(s, vg + argv[who])
                p = rt.Program(who, app)
                programs[who] = p
                turns.wait(lambda b: b.get("kind") == "ready" and b.get("who") == who, f"{who}'s page", 600)
                p.web = wait_until(lambda: rt.web_process_of(p.pid), 30, 0.1, f"{who}'s web process")
                if args.mode == "process":
                    time.sleep(1)
                    subprocess.run(["callgrind_control", "-z", str(p.pid)], check=True, capture_output=True)
                turns.phase({who: {"calls": args.calls, "pace": args.pace}})
                if args.mode == "process":
                    subprocess.run(["callgrind_control", "-d", "phase", str(p.pid)], check=True, capture_output=True)
            turns.write({"seq": turns.seq + 1, "stop": True})
        finally:
            for p in programs.values():
                if p.app.running():
                    try:
                        s.close_window(rt.window_of(s, p.pid, timeout=30))
                    except Exception as e:  # noqa: BLE001
                        print(f"  closing {rt.NAMES[p.who]} failed: {e}", file=sys.stderr)
            for p in programs.values():
                try:
                    p.app.wait(timeout=120)
                except subprocess.TimeoutExpired:
                    p.app.kill()
    per_call = {}
    for who in ("tamble", "echo"):
        pattern = f"{out}/{who}.*.out" + (".1" if args.mode == "process" else "")
        files = glob.glob(pattern)
        if len(files) != 1:
            raise SystemExit(f"expected one callgrind file for {who}, found {files}")
        calls = args.calls + (WARM_UP if args.mode == "handler" else 0)
        per_call[who] = total_of(files[0]) / calls
        print(f"{rt.NAMES[who]}: {per_call[who]:,.0f} instructions per call ({args.mode}; {files[0]})")
    print(f"ratio: {per_call['tamble'] / per_call['echo']:.2f}")


if __name__ == "__main__":
    main()
