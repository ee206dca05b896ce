"""A frame of another origin inside the maker's page, which can reach the
custom scheme and the script-message channel but has no invoke key: whatever
else is wrong with its requests, they are all dropped alike, unanswered; a
body or message of 64 MiB or 512 MiB costs the UI process about what the web
engine's own copy costs; floods of wrong keys leave its memory where it was
and its standard error one line a second at most. Meanwhile the page's own
calls are answered. And the page's keyed calls are refused above 64 MiB on
both roads, and served up to it."""

import json
import os
import re
import time
import unittest

from harness import Session, wait_until
from test_bridge import Page
from test_hostile_page import RECORD_CONSOLE, console_errors, settle
from test_page_scripts import invoke_key_of

MIB = 1024 * 1024
FRAME = "https://evil.example/frame.html"
KEY_LINE = "page request ignored: its invoke key did not match"
KEY_LINE_PATTERN = re.compile(re.escape(KEY_LINE) + r"( \(\d+ more since the last such line\))?")
WRONG_KEY = "x" * 20

# The page's own calls, one every half second for as long as it is open, and
# the lateness of its timer (all there is to measure where there is no
# bridge). window.calls.take() returns the figures since the last take: the
# calls made and answered, the failures, the slowest call (a call still
# waiting counted with its age so far) and the timer's lateness; and the
# numbers of the calls still waiting and of the next call.
TICKER = """<script>
window.calls = (function () {
  const internals = window.__TAMBLE_INTERNALS__;
  const waiting = new Map();
  let figures, next = 0, due = performance.now() + 500;
  function reset() { figures = {made: 0, answered: 0, failed: [], slowest: 0, lateness: 0}; }
  reset();
  function tick() {
    const now = performance.now();
    figures.lateness = Math.max(figures.lateness, now - due);
    due = Math.max(due + 500, now + 1);
    setTimeout(tick, due - now);
    if (!internals) return;
    const id = next++;
    waiting.set(id, now);
    figures.made++;
    internals.invoke('plugin:window|is_maximized', {label: 'main'}).then(
      () => { figures.answered++; },
      (e) => { figures.failed.push(String(e)); }).finally(() => {
        figures.slowest = Math.max(figures.slowest, performance.now() - waiting.get(id));
        waiting.delete(id);
      });
  }
  setTimeout(tick, 500);
  return {
    take() {
      const now = performance.now();
      const out = figures;
      for (const started of waiting.values()) out.slowest = Math.max(out.slowest, now - started);
      out.waiting = Array.from(waiting.keys());
      out.next = next;
      reset();
      return out;
    },
  };
})();
window.addFrame = (src) => {
  const frame = document.createElement('iframe');
  frame.src = src;
  document.body.appendChild(frame);
};
window.removeFrames = () => { for (const f of document.querySelectorAll('iframe')) f.remove(); };
</script>"""

# The foreign frame. By its query: kind=scheme or kind=message sends one
# `[{},{},...]` of `bytes` bytes, with a made-up key, over that road;
# kind=wrong sends `count` requests with wrong keys, both roads in turn.
# Reports to its own origin's /report what it sent and whatever settled.
FLOOD_FRAME = """<!doctype html><html><body><script>
const query = new URLSearchParams(location.search);
const tag = query.get('tag');
const report = (v) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({tag: tag}, v))});
const address = 'ipc://localhost/plugin%%3Awindow%%7Cminimize';
const headers = (key) => ({'Content-Type': 'application/json', 'Tamble-Invoke-Key': key,
                           'Tamble-Callback': '1', 'Tamble-Error': '2'});
const post = (text) => window.webkit.messageHandlers.ipc.postMessage(text);
// '[{},{},...]' padded with spaces to exactly `bytes` bytes, after `before`
// and before `after`.
function array(bytes, before, after) {
  const room = bytes - before.length - after.length - 2;
  const n = Math.floor((room + 1) / 3);
  return before + '[' + '{},'.repeat(n - 1) + '{}' + ' '.repeat(room - (3 * n - 1)) + ']' + after;
}
try {
  const kind = query.get('kind');
  if (kind === 'scheme') {
    const body = array(Number(query.get('bytes')), '', '');
    fetch(address, {method: 'POST', headers: headers('%(key)s'), body: body}).then(
      (r) => report({settled: r.status}), (e) => report({settled: String(e)}));
    report({sent: body.length});
  } else if (kind === 'message') {
    const text = array(Number(query.get('bytes')), '{"invokeKey":"%(key)s","cmd":"plugin:window|minimize",' +
                       '"callback":1,"error":2,"options":null,"payload":', '}');
    post(text);
    report({sent: text.length});
  } else if (kind === 'wrong') {
    const count = Number(query.get('count'));
    for (let i = 0; i < count; i++) {
      const key = 'wrong-key-' + i;
      if (i %% 2) {
        fetch(address, {method: 'POST', headers: headers(key), body: '{}'}).then(
          () => report({answered: i}), () => {});
      } else {
        post('{"invokeKey":"' + key + '","cmd":"plugin:window|minimize","callback":1,"error":2,"payload":{}}');
      }
    }
    report({sent: count});
  }
} catch (e) {
  report({failed: String(e)});
}
</script></body></html>""" % {"key": WRONG_KEY}


def memory_kib(pid):
    found = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                found[key] = int(value.split()[0])
    return found


def reset_peak(pid):
    """Sets the process's peak memory (VmHWM) back to what it holds now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def cpu_ns(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def wait_quiet(pid, timeout=120.0):
    """Waits until the process has used less than a tenth of a core for a
    whole second, the page's calls every half second being nearly nothing."""
    def quiet():
        before = cpu_ns(pid)
        time.sleep(1.0)
        return cpu_ns(pid) - before < 100_000_000
    wait_until(quiet, timeout, 0, "the UI process to settle")


def wait_arrived(pid, before_kib, size, timeout=300.0):
    """Waits until the peak memory of the process has grown by half of
    `size` bytes over `before_kib`: the web engine has then handed the
    request over, which it may do seconds after the frame's script sent it."""
    wait_until(lambda: memory_kib(pid)["VmHWM"] - before_kib >= size // 2048, timeout, 0.1,
               "the request to reach the UI process")


def flood_page(s):
    s.site.page("index.html", "<!doctype html><html><head>" + RECORD_CONSOLE + TICKER + "</head><body></body></html>")
    s.site.page("frame.html", FLOOD_FRAME)
    return Page(s)


def flood(test, s, page, tag, before_kib=None, **query):
    """Adds a foreign frame that sends what `query` says, waits until it has
    sent it (and a request of `bytes` has arrived: the UI process had
    `before_kib`) and the UI process has settled; returns the frame's
    report."""
    src = FRAME + "?" + "&".join(f"{k}={v}" for k, v in dict(query, tag=tag).items())
    page.driver.execute("window.addFrame(arguments[0])", [src])
    sent = s.site.wait_for_report(lambda r: r.get("tag") == tag and ("sent" in r or "failed" in r), 300)
    test.assertIn("sent", sent, sent)
    if "bytes" in query:
        wait_arrived(page.app.pid, before_kib, query["bytes"])
    wait_quiet(page.app.pid)
    return sent


def settled_in(s, tag):
    return [r for r in s.site.reports() if r.get("tag") == tag and ("settled" in r or "answered" in r)]


def wait_for_calls(test, page, count=4):
    """Waits until every call the page has made so far, and `count` more,
    have been answered; none may fail. Returns the figures of every take
    since the last one before."""
    takes = [page.driver.execute("return window.calls.take()")]
    until = takes[0]["next"] + count
    def answered():
        takes.append(page.driver.execute("return window.calls.take()"))
        return takes[-1]["next"] >= until and not [i for i in takes[-1]["waiting"] if i < until]
    wait_until(answered, 120, 0.5, "the page's calls to be answered")
    test.assertEqual([e for t in takes for e in t["failed"]], [])
    test.assertGreater(sum(t["answered"] for t in takes), count - 1)
    return takes


class AllDroppedAlikeTest(unittest.TestCase):
    maxDiff = None

    def test_a_keyless_frame_gets_no_reply_whatever_else_is_wrong(self):
        good = {"Content-Type": "application/json", "Tamble-Invoke-Key": WRONG_KEY,
                "Tamble-Callback": "1", "Tamble-Error": "2"}
        without = lambda name: {k: v for k, v in good.items() if k != name}
        cases = {
            "good body": (good, "{}"),
            "bad content type": (dict(good, **{"Content-Type": "text/evil"}), "{}"),
            "body that is not JSON": (good, "["),
            "body nested too deep": (good, "[" * 1000 + "]" * 1000),
            "no callback header": (without("Tamble-Callback"), "{}"),
            "callback header not a number": (dict(good, **{"Tamble-Callback": "-1"}), "{}"),
            "no key header": (without("Tamble-Invoke-Key"), "{}"),
            "key header that is not text": (dict(good, **{"Tamble-Invoke-Key": "\u00e9" * 20}), "{}"),
            "no key header and not JSON": (without("Tamble-Invoke-Key"), "["),
        }
        messages = {
            "good message": '{"invokeKey":"%s","cmd":"plugin:window|minimize","callback":1,"error":2,"payload":{}}'
                            % WRONG_KEY,
            "key not first": '{"cmd":"plugin:window|minimize","callback":1,"error":2,"payload":{},"invokeKey":"%s"}'
                             % WRONG_KEY,
            "array": '["plugin:window|minimize",1,2,{},null,"%s"]' % WRONG_KEY,
            "not JSON": '{"invokeKey":"%s",' % WRONG_KEY,
            "no fields but the key": '{"invokeKey":"%s"}' % WRONG_KEY,
            "no key": '{"cmd":"plugin:window|minimize","callback":1,"error":2,"payload":{}}',
            "not text": None,
        }
        frame = """<!doctype html><html><body><script>
const report = (v) => fetch('/report', {method: 'POST', body: JSON.stringify(v)});
const cases = %s;
const messages = %s;
const settled = {};
for (const [name, [headers, body]] of Object.entries(cases)) {
  try {
    fetch('ipc://localhost/plugin%%3Awindow%%7Cminimize', {method: 'POST', headers: headers, body: body}).then(
      async (r) => { settled[name] = r.status + ' ' + await r.text(); },
      (e) => { settled[name] = String(e); });
  } catch (e) {
    settled[name] = 'not sent: ' + e;
  }
}
for (const [name, text] of Object.entries(messages))
  window.webkit.messageHandlers.ipc.postMessage(text === null ? {cmd: 'plugin:window|minimize'} : text);
// The frame's requests reach the handler, and its replies reach the frame:
// a GET sent after all of them is answered, so they have all been seen.
fetch('ipc://localhost/plugin%%3Awindow%%7Cminimize', {method: 'GET'}).then(async (r) => {
  const control = r.status + ' ' + await r.text();
  setTimeout(() => report({control: control, settled: settled}), 5000);
}, (e) => report({control: String(e), settled: settled}));
</script></body></html>""" % (json.dumps(cases), json.dumps(messages))
        with Session() as s:
            s.site.page("index.html", "<!doctype html><html><head>" + RECORD_CONSOLE + "</head><body>"
                        "<iframe src='https://evil.example/frame.html'></iframe></body></html>")
            s.site.page("frame.html", frame)
            page = Page(s)
            self.assertEqual(page.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})
            reply = s.site.wait_for_report(lambda r: "control" in r, 60)
            self.assertEqual(reply["control"], "405 only POST and OPTIONS are allowed")
            self.assertEqual(reply["settled"], {})
            self.assertEqual(page.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})
            # No message came near a parser: nothing on the page's console.
            self.assertEqual(console_errors(page), [])
            self.assertNotIn("HIDDEN", page.state())
            lines = [l for l in page.app.stderr().splitlines() if "invoke key" in l]
            self.assertTrue(lines)
            for line in lines:
                self.assertRegex(line, KEY_LINE_PATTERN)
            page.driver.end()
            s.close_window(page.wid)
            self.assertEqual(page.app.wait(), 0)


# What the bare program (bench/keyless_flood/bare_ipc_sink, whose handlers
# drop the same requests unread) grew by for these, the web engine's own
# copies (129 MiB and 233 MiB), with a margin: half again, and 32 MiB.
SCHEME_64_MIB_BOUND_KIB = int(1.5 * 129 * 1024) + 32 * 1024
MESSAGE_64_MIB_BOUND_KIB = int(1.5 * 233 * 1024) + 32 * 1024


class LargeKeylessRequestsTest(unittest.TestCase):
    maxDiff = None

    def send(self, s, page, tag, kind, size):
        """One large request from a foreign frame; returns the UI process's
        peak memory growth in KiB, after checking that the page's calls
        meanwhile were all answered and the frame got no reply."""
        pid = page.app.pid
        page.driver.execute("window.removeFrames()")
        wait_quiet(pid)
        page.driver.execute("return window.calls.take()")
        reset_peak(pid)
        before = memory_kib(pid)["VmRSS"]
        flood(self, s, page, tag, before, kind=kind, bytes=size)
        growth = memory_kib(pid)["VmHWM"] - before
        wait_for_calls(self, page)
        self.assertTrue(page.app.running())
        self.assertEqual(settled_in(s, tag), [])
        return growth

    def test_64_mib_on_both_roads_costs_about_the_engine_s_own_copy(self):
        growth = {}
        with Session() as s:
            # Each road in a program of its own: the allocators would hand
            # the second what the first left them, and hide its cost.
            for kind in ("scheme", "message"):
                page = flood_page(s)
                growth[kind] = self.send(s, page, kind + "-64", kind, 64 * MIB)
                self.assertEqual(console_errors(page), [])
                self.assertNotIn("HIDDEN", page.state())
                page.driver.end()
                s.close_window(page.wid)
                self.assertEqual(page.app.wait(), 0)
        self.assertLess(growth["scheme"], SCHEME_64_MIB_BOUND_KIB, f"growth in KiB: {growth}")
        self.assertLess(growth["message"], MESSAGE_64_MIB_BOUND_KIB, f"growth in KiB: {growth}")

    def test_512_mib_on_both_roads_leaves_the_page_served(self):
        with Session() as s:
            page = flood_page(s)
            # Today's cost of 64 MiB, times eight, would be more than the
            # machine holds: 512 MiB is sent only once 64 MiB is cheap.
            growth = self.send(s, page, "scheme-64", "scheme", 64 * MIB)
            self.assertLess(growth, SCHEME_64_MIB_BOUND_KIB, f"the scheme body grew the UI process by {growth} KiB")
            for kind in ("scheme", "message"):
                self.send(s, page, kind + "-512", kind, 512 * MIB)
            self.assertEqual(console_errors(page), [])
            self.assertNotIn("HIDDEN", page.state())
            page.driver.end()
            s.close_window(page.wid)
            self.assertEqual(page.app.wait(), 0)


class WrongKeyFloodTest(unittest.TestCase):
    maxDiff = None

    def test_two_floods_leave_memory_and_standard_error_in_bounds(self):
        with Session() as s:
            page = flood_page(s)
            pid = page.app.pid
            key = invoke_key_of(pid)
            self.assertIsNotNone(key)
            started = time.monotonic()
            after = []
            for n in range(2):
                flood(self, s, page, f"wrong-{n}", kind="wrong", count=20_000)
                wait_for_calls(self, page)
                page.driver.execute("window.removeFrames()")
                wait_quiet(pid)
                time.sleep(2)
                after.append(memory_kib(pid)["VmRSS"])
            elapsed = time.monotonic() - started
            self.assertLessEqual(after[1] - after[0], 10 * 1024, after)
            self.assertEqual(settled_in(s, "wrong-0") + settled_in(s, "wrong-1"), [])
            lines = [l for l in page.app.stderr().splitlines() if "invoke key" in l]
            self.assertTrue(lines)
            self.assertLessEqual(len(lines), elapsed + 1, f"{len(lines)} lines in {elapsed:.1f} s")
            for line in lines:
                self.assertRegex(line, KEY_LINE_PATTERN)
                self.assertNotIn("wrong-key", line)
                self.assertNotIn(key, line)
            self.assertNotIn("HIDDEN", page.state())
            page.driver.end()
            s.close_window(page.wid)
            self.assertEqual(page.app.wait(), 0)


class KeyedSizeLimitTest(unittest.TestCase):
    maxDiff = None

    # The page's own calls, through the bridge: a body of exactly 64 MiB is
    # served, one byte more is refused. On the script-message road the
    # message carries the key and the ids around the payload, so the sizes
    # there are 64 MiB less and more a few kilobytes.
    def test_64_mib_is_served_and_more_is_refused_on_both_roads(self):
        # {"label":"main","pad":"..."} is 25 bytes around the pad.
        call = "window.__TAMBLE_INTERNALS__.invoke('plugin:window|is_maximized', {label: 'main', pad: 'x'.repeat(%d)})"
        with Session() as s:
            s.site.page("index.html", "<!doctype html><html><head>" + RECORD_CONSOLE + "</head><body></body></html>")
            s.site.page("csp.html", "<!doctype html><html><head>" + RECORD_CONSOLE + "</head><body></body></html>",
                        headers={"Content-Security-Policy": "connect-src 'self'"})
            page = Page(s)
            self.assertEqual(settle(page, call % (64 * MIB - 25), 60000), {"ok": False})
            self.assertEqual(settle(page, call % (64 * MIB - 24), 60000),
                             {"error": "request body larger than 64 MiB"})
            self.assertEqual(console_errors(page), [])
            page.goto("https://www.pellmarrow.com/csp.html")
            self.assertEqual(settle(page, call % (64 * MIB - 4096), 60000), {"ok": False})
            self.assertEqual(settle(page, call % (64 * MIB + 1), 10000), {"pending": True})
            wait_until(lambda: console_errors(page), 30, what="the console error")
            self.assertEqual(console_errors(page), ["message larger than 64 MiB"])
            self.assertEqual([l for l in page.app.stderr().splitlines() if "invoke key" in l], [])
            self.assertEqual(page.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})
            page.driver.end()
            s.close_window(page.wid)
            self.assertEqual(page.app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
