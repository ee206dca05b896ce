import json
import os
import signal
import subprocess
import time
import unittest

from harness import Session, wait_until

REPORT = "function report(v) { fetch('/report', {method: 'POST', body: JSON.stringify(v)}); }\n"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def session_processes(sid):
    """Every process of the session the app leads: (pid, command name)."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,sid=,comm="], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and int(parts[1]) == sid:
            found.append((int(parts[0]), parts[2]))
    return found


# The wake-ups of the UI process's threads in 2 s that tell a sleeping
# program from a polling one. Once the page was quiet its threads woke 0 to
# 9 times in 2 s in all, beside other builds and tests and beside a busy
# loop on every core as well, on 8 cores and on 2; with a 1 ms timer in the
# event loop, 1,700 to 1,900 times. An event loop that spun without
# sleeping woke as seldom, but was found running in every look.
WAKEUPS_IN_2_S = 100


def threads(pid):
    """Each thread of the process now, by thread id: its name, whether it is
    running or waiting to run, and its count of voluntary context switches
    so far. A thread switches voluntarily when it goes to sleep, so each is a
    wake-up to come; neither figure depends on how busy the machine is, as
    processor time does."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
            out[tid] = (status["Name"], status["State"].startswith("R"), int(status["voluntary_ctxt_switches"]))
        except (OSError, KeyError, ValueError):
            pass
    return out


def activity(pid, seconds, every=0.1):
    """What the process's threads did over the next `seconds`, read every
    `every` s: the wake-ups of all its threads, by thread name, and for each
    thread ("name/id") the share of the reads that found it running or
    waiting to run. A thread that starts or ends within the span counts with
    what was seen of it, and an id that a new thread took over counts
    afresh."""
    woke, runnable = {}, {}
    last = threads(pid)
    reads = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(every)
        now = threads(pid)
        reads += 1
        for tid, (name, running, switches) in now.items():
            before = last[tid][2] if tid in last and last[tid][2] <= switches else 0
            woke[name] = woke.get(name, 0) + switches - before
            if running:
                runnable[f"{name}/{tid}"] = runnable.get(f"{name}/{tid}", 0) + 1
        last = now
    return ({name: n for name, n in woke.items() if n},
            {thread: n / reads for thread, n in runnable.items()})


class LoadTest(unittest.TestCase):
    def assert_sleeps(self, pid, when):
        """The UI process sleeps over the next 2 s: its threads wake fewer
        than WAKEUPS_IN_2_S times in all, and none is found running (or
        waiting to run) in more than half the looks, which a thread that
        spins without sleeping, and so without a wake-up, always is."""
        woke, runnable = activity(pid, 2.0)
        self.assertLess(sum(woke.values()), WAKEUPS_IN_2_S, f"the UI process kept waking {when}: {woke}")
        busy = {thread: share for thread, share in runnable.items() if share > 0.5}
        self.assertEqual(busy, {}, f"the UI process kept running {when}")

    def test_ten_thousand_requests_in_bursts_all_answered_without_growing(self):
        with Session() as s:
            s.site.page("index.html", "<html><body><script>" + REPORT + """
            const invoke = window.__TAMBLE_INTERNALS__.invoke;
            window.burst = async function (n, tag) {
              const calls = [];
              for (let i = 0; i < n; ++i) {
                const cmd = i % 2 ? 'plugin:window|is_maximized' : 'plugin:window|nope';
                calls.push(invoke(cmd, {}).then(v => ['ok', i, v], e => ['err', i, String(e)]));
              }
              const results = await Promise.all(calls);
              const paired = results.every(([kind, i, v]) =>
                  i % 2 ? (kind === 'ok' && v === false)
                        : (kind === 'err' && v === 'Command plugin:window|nope not allowed by ACL'));
              report({burst: tag, count: results.length, paired: paired});
            };
            // One awaited call every `every` ms for `ms` ms.
            window.paced = async function (every, ms, tag) {
              const start = performance.now();
              let count = 0, good = 0;
              for (let next = start; next < start + ms; next += every) {
                const wait = next - performance.now();
                if (wait > 0) await new Promise(r => setTimeout(r, wait));
                const v = await invoke('plugin:window|is_maximized', {});
                ++count;
                if (v === false) ++good;
              }
              report({paced: tag, count: count, good: good});
            };
            report({ready: true});
            </script></body></html>""")
            from webdriver import WebDriver
            driver = WebDriver(s)
            app = s.launch(**driver.app_env())
            wid = s.wait_for_window()
            driver.start()
            s.site.wait_for_report(lambda r: r.get("ready"))
            sizes = []
            for tag in range(10):
                driver.execute("window.burst(1000, arguments[0])", [tag])
                r = s.site.wait_for_report(lambda r, tag=tag: r.get("burst") == tag, 120)
                self.assertEqual(r["count"], 1000)
                self.assertTrue(r["paired"], f"burst {tag}")
                sizes.append(rss_kib(app.pid))
            # A leak check, not a speed bound: after the first bursts have
            # warmed the caches up, the UI process stays where it was.
            self.assertLess(sizes[-1] - sizes[2], 16 * 1024, sizes)
            # Once the page is quiet the UI process sleeps: after the last
            # burst, and after a call every 20 ms for 2 s.
            self.assert_sleeps(app.pid, "after a burst")
            driver.execute("window.paced(20, 2000, 'p')")
            r = s.site.wait_for_report(lambda r: r.get("paced") == "p", 60)
            self.assertGreater(r["count"], 20)
            self.assertEqual(r["good"], r["count"])
            self.assert_sleeps(app.pid, "after paced calls")
            driver.end()
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    def test_a_thousand_wrong_keys_leave_the_shell_serving_the_next_good_request(self):
        with Session() as s:
            s.site.page("index.html", "<html><body><script>" + REPORT + """
            for (let i = 0; i < 1000; ++i) {
              fetch('ipc://localhost/plugin%3Awindow%7Cis_maximized', {method: 'POST', body: '{}',
                headers: {'Content-Type': 'application/json', 'Tamble-Invoke-Key': 'wrong-key-' + i,
                          'Tamble-Callback': '1', 'Tamble-Error': '2'}}).then(() => report({answered: i}));
            }
            setTimeout(() => window.__TAMBLE_INTERNALS__.invoke('plugin:window|is_maximized', {})
                .then(v => report({good: v}), e => report({bad: String(e)})), 3000);
            </script></body></html>""")
            started = time.monotonic()
            app = s.launch()
            wid = s.wait_for_window()
            r = s.site.wait_for_report(lambda r: "good" in r or "bad" in r, 60)
            self.assertEqual(r, {"good": False})
            # At most one line a second, the wrong keys between them counted
            # on the next; none names a key.
            lines = [l for l in app.stderr().splitlines() if "invoke key" in l]
            self.assertGreaterEqual(len(lines), 1)
            self.assertLessEqual(len(lines), time.monotonic() - started + 1, lines)
            self.assertTrue(lines[0] == "page request ignored: its invoke key did not match", lines)
            self.assertFalse(any("wrong-key" in l for l in lines))
            self.assertFalse(any("answered" in str(x) for x in s.site.reports()))
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


class FaultTest(unittest.TestCase):
    def test_the_bus_daemon_killed_while_running(self):
        with Session() as s:
            s.site.page("index.html", "<html><body><script>" + REPORT + """
            let n = 0;
            setInterval(() => window.__TAMBLE_INTERNALS__.invoke('plugin:window|is_maximized', {})
                .then(v => report({tick: n++, value: v})), 500);
            </script></body></html>""")
            app = s.launch()
            wid = s.wait_for_window()
            s.site.wait_for_report(lambda r: "tick" in r)
            s.kill_bus()
            killed = len(s.site.reports())
            wait_until(lambda: len(s.site.reports()) > killed + 2, 20, what="commands after the bus is gone")
            self.assertTrue(app.running())
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)
            with open(s.state_file()) as f:
                self.assertIn('"main"', f.read())

    def test_a_read_only_state_directory(self):
        # A directory nobody may write: the file in it is rewritten in place
        # and nothing is left beside it; a file that may not be written
        # either keeps its earlier content whole.
        with Session() as s:
            app = s.launch()
            s.close_window(s.wait_for_window())
            self.assertEqual(app.wait(), 0)
            state_dir = os.path.dirname(s.state_file())
            listing = sorted(os.listdir(state_dir))
            if subprocess.run(["chattr", "+i", state_dir], capture_output=True).returncode != 0:
                self.skipTest("the file system cannot make a directory immutable")
            try:
                app = s.launch()
                wid = s.wait_for_window()
                s.x("xdotool", "windowmove", str(wid), "50", "60", check=True)
                wait_until(lambda: s.geometry(wid)[:2] == (50, 60), 30, what="the moved window")
                s.close_window(wid)
                self.assertEqual(app.wait(), 0)
                with open(s.state_file()) as f:
                    saved = json.load(f)["main"]
                self.assertEqual((saved["x"], saved["y"]), (50, 60))
                self.assertEqual(sorted(os.listdir(state_dir)), listing)

                with open(s.state_file()) as f:
                    before = f.read()
                subprocess.run(["chattr", "+i", s.state_file()], check=True)
                app = s.launch()
                wid = s.wait_for_window()
                s.x("xdotool", "windowmove", str(wid), "200", "210", check=True)
                wait_until(lambda: s.geometry(wid)[:2] == (200, 210), 30, what="the moved window")
                s.close_window(wid)
                self.assertEqual(app.wait(), 0)
                with open(s.state_file()) as f:
                    self.assertEqual(f.read(), before)
            finally:
                subprocess.run(["chattr", "-i", s.state_file()], capture_output=True)
                subprocess.run(["chattr", "-i", state_dir], capture_output=True)

    def test_the_web_process_killed(self):
        with Session() as s:
            s.site.page("index.html", "<html><body><script>" + REPORT + "report({loaded: true});</script></body></html>")
            app = s.launch()
            wid = s.wait_for_window()
            # Killed once it runs the page; WebKit itself aborts the UI process
            # when a web process dies before its start-up handshake.
            s.site.wait_for_report(lambda r: r.get("loaded"))
            web = wait_until(lambda: [p for p, c in session_processes(app.pid) if c.startswith("WebKitWebProces")], 20,
                             what="the web process")
            for pid in web:
                os.kill(pid, signal.SIGKILL)
            time.sleep(2)
            self.assertTrue(app.running())
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
