"""The page bridge end to end: the six window commands from the maker's
origins, refusals from other origins, the custom scheme's replies to
malformed requests, the channel-fetch command and the drag region."""

import json
import re
import time
import unittest

from harness import Session, wait_until
from test_page_scripts import invoke_key_of
from webdriver import WebDriver

WWW = "https://www.pellmarrow.com/"
BARE = "https://pellmarrow.com/"
REFUSED_ORIGINS = ["https://evil.example/", "http://www.pellmarrow.com/", "https://www.pellmarrow.com:8443/"]
KEY_LINE = "page request ignored: its invoke key did not match"

# Calls the bridge's invoke entry point and reports how its promise settled,
# or that it did not settle within the time given.
INVOKE = """
const [cmd, payload, wait, done] = arguments;
const timer = setTimeout(() => done({pending: true}), wait);
window.__TAMBLE_INTERNALS__.invoke(cmd, payload).then(
  (value) => { clearTimeout(timer); done({ok: value === undefined ? null : value}); },
  (error) => { clearTimeout(timer); done({error: String(error)}); });
"""

# Sends a hand-made request to the custom scheme and reports the reply.
FETCH = """
const [path, init, wait, done] = arguments;
const timer = setTimeout(() => done({pending: true}), wait);
fetch('ipc://localhost/' + path, init).then(async (r) => {
  clearTimeout(timer);
  const headers = {};
  r.headers.forEach((v, k) => { headers[k] = v; });
  done({status: r.status, headers: headers, body: await r.text()});
}, (e) => { clearTimeout(timer); done({failed: String(e)}); });
"""


class Page:
    """The shell's page driven through WebKitWebDriver."""

    def __init__(self, session):
        self.s = session
        self.driver = WebDriver(session)
        self.app = session.launch(**self.driver.app_env())
        self.wid = session.wait_for_window()
        self.driver.start()
        self.wait_loaded(WWW)

    def wait_loaded(self, prefix):
        wait_until(lambda: self.driver.execute(
            "return document.readyState === 'complete' && location.href.startsWith(arguments[0])"
            " && !!window.__TAMBLE_INTERNALS__", [prefix]), 20, what="the page at " + prefix)

    def goto(self, url):
        r = self.driver.call("POST", f"/session/{self.driver.session_id}/url", {"url": url})
        if r["status"] != 200:
            raise AssertionError("navigation failed: " + r["body"])
        self.wait_loaded(url)

    def invoke(self, cmd, payload=None, wait=20000):
        return self.driver.execute(INVOKE, [cmd, {} if payload is None else payload, wait], asynchronous=True)

    def fetch(self, path, init, wait=20000):
        return self.driver.execute(FETCH, [path, init, wait], asynchronous=True)

    def state(self):
        return self.s.net_wm_state(self.wid)


def refusal(cmd):
    return {"error": f"Command {cmd} not allowed by ACL"}


class WindowCommandsTest(unittest.TestCase):
    def test_commands_from_both_maker_origins_change_the_window(self):
        with Session() as s:
            page = Page(s)
            for origin in (WWW, BARE):
                if origin != WWW:
                    page.goto(origin)
                self.assertEqual(page.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})
                self.assertEqual(page.invoke("plugin:window|toggle_maximize"), {"ok": None})
                wait_until(lambda: "MAXIMIZED_VERT" in page.state(), 10, what="maximized")
                wait_until(lambda: page.invoke("plugin:window|is_maximized") == {"ok": True}, 10,
                           what="is_maximized true")
                self.assertEqual(page.invoke("plugin:window|toggle_maximize", {"label": None}), {"ok": None})
                wait_until(lambda: "MAXIMIZED_VERT" not in page.state(), 10, what="unmaximized")
                self.assertEqual(page.invoke("plugin:window|start_dragging", {"label": ""}), {"ok": None})
                s.x("xdotool", "click", "1")
            self.assertEqual(page.invoke("plugin:window|minimize"), {"ok": None})
            wait_until(lambda: "HIDDEN" in page.state(), 10, what="minimized")
            self.assertTrue(page.app.running())

    def test_refused_origins_change_nothing(self):
        with Session() as s:
            page = Page(s)
            for origin in REFUSED_ORIGINS:
                page.goto(origin)
                for cmd in ("plugin:window|toggle_maximize", "plugin:window|minimize", "plugin:window|hide",
                            "plugin:window|close", "plugin:window|start_dragging", "plugin:window|is_maximized"):
                    self.assertEqual(page.invoke(cmd), refusal(cmd), origin)
                self.assertEqual(page.invoke("hello"), refusal("hello"), origin)
            time.sleep(1)
            self.assertNotIn("MAXIMIZED", page.state())
            self.assertNotIn("HIDDEN", page.state())
            self.assertTrue(page.app.running())

    def test_hide_takes_the_window_away(self):
        with Session() as s:
            page = Page(s)
            self.assertEqual(page.invoke("plugin:window|hide"), {"ok": None})
            wait_until(lambda: not s.windows(), 10, what="the window hidden")
            self.assertTrue(page.app.running())

    def test_close_ends_the_process_with_status_0(self):
        with Session() as s:
            page = Page(s)
            # Sent after the script has returned: the web view goes away with
            # the window, before any reply.
            page.driver.execute("setTimeout(() => window.__TAMBLE_INTERNALS__.invoke("
                                "'plugin:window|close', {label: 'main'}), 200); return 1")
            self.assertEqual(page.app.wait(), 0)


class RefusalsAndRepliesTest(unittest.TestCase):
    def test_refusal_texts_and_channel_fetch(self):
        with Session() as s:
            page = Page(s)
            self.assertEqual(page.invoke("plugin:nosuch|x"), refusal("plugin:nosuch|x"))
            self.assertEqual(page.invoke("plugin:window|frobnicate"), refusal("plugin:window|frobnicate"))
            self.assertEqual(page.invoke("plugin:window|internal_toggle_maximize"),
                             refusal("plugin:window|internal_toggle_maximize"))
            self.assertEqual(page.invoke("hello"), {"error": "Command hello not found"})
            self.assertEqual(page.invoke("plugin:channel|fetch"), {"error": "missing channel id header"})
            got = page.driver.execute(
                "const done = arguments[0];"
                "window.__TAMBLE_INTERNALS__.invoke('plugin:channel|fetch', null,"
                " {headers: {'Tamble-Channel-Id': '4000000000'}}).then((v) => done({ok: v}),"
                " (e) => done({error: String(e)}));", [], asynchronous=True)
            self.assertEqual(got, {"error": "data not found"})
            page.goto("https://evil.example/")
            self.assertEqual(page.invoke("plugin:channel|fetch"), {"error": "missing channel id header"})
            self.assertEqual(page.invoke("hello"), refusal("hello"))

    def test_custom_scheme_replies(self):
        with Session() as s:
            page = Page(s)
            # The page reads a reply at all only with Access-Control-Allow-Origin;
            # of the other CORS headers it sees none.
            r = page.fetch("plugin%3Awindow%7Cis_maximized", {"method": "OPTIONS"})
            self.assertEqual((r["status"], r["body"]), (200, ""))

            r = page.fetch("plugin%3Awindow%7Cis_maximized", {"method": "GET"})
            self.assertEqual((r["status"], r["body"]), (405, "only POST and OPTIONS are allowed"))

            # A POST without the key is answered by nothing, whatever else is
            # wrong with it: no check tells it what the bridge expects.
            headers = {"Content-Type": "application/json", "Tamble-Invoke-Key": "x" * 20}
            posts = [
                ("plugin%3Awindow%7Cis_maximized", dict(headers), "{}"),
                ("plugin%3Awindow%7Cis_maximized", dict(headers, **{"Tamble-Callback": "-7", "Tamble-Error": "2"}),
                 "{}"),
                ("x", dict(headers, **{"Tamble-Callback": "+7", "Tamble-Error": "2"}), "["),
                ("x", dict(headers, **{"Content-Type": "text/html", "Tamble-Callback": "7", "Tamble-Error": "2"}),
                 "<p>"),
            ]
            for path, post_headers, body in posts:
                r = page.fetch(path, {"method": "POST", "headers": post_headers, "body": body}, wait=1500)
                self.assertEqual(r, {"pending": True}, (path, post_headers, body))

            # With the key (read from the shell's memory) the same posts get
            # their refusals.
            key = invoke_key_of(page.app.pid)
            self.assertIsNotNone(key)
            headers = {"Content-Type": "application/json", "Tamble-Invoke-Key": key}
            r = page.fetch("plugin%3Awindow%7Cis_maximized", {"method": "POST", "headers": headers, "body": "{}"})
            self.assertEqual((r["status"], r["body"]), (500, "missing Tamble-Callback header"))
            self.assertEqual(r["headers"].get("content-type"), "text/plain")

            headers.update({"Tamble-Callback": "-7", "Tamble-Error": "2"})
            r = page.fetch("plugin%3Awindow%7Cis_maximized", {"method": "POST", "headers": headers, "body": "{}"})
            self.assertEqual((r["status"], r["body"]), (500, "Tamble-Callback header value must be a numeric string"))

            headers["Tamble-Callback"] = "+7"
            r = page.fetch("x", {"method": "POST", "headers": headers, "body": "["})
            self.assertEqual(r["status"], 500)
            self.assertRegex(r["body"], r"\S.* at line 1 column 1$")

            headers["Content-Type"] = "text/html"
            r = page.fetch("x", {"method": "POST", "headers": headers, "body": "<p>"})
            self.assertEqual((r["status"], r["body"]), (500, "content type text/html is not implemented"))

    def test_wrong_key_gets_no_reply_and_one_line(self):
        with Session() as s:
            page = Page(s)
            headers = {"Content-Type": "application/json", "Tamble-Invoke-Key": "x" * 20,
                       "Tamble-Callback": "1", "Tamble-Error": "2"}
            r = page.fetch("plugin%3Awindow%7Cminimize", {"method": "POST", "headers": headers, "body": "{}"},
                           wait=2000)
            self.assertEqual(r, {"pending": True})
            lines = [l for l in page.app.stderr().splitlines() if "invoke key" in l]
            self.assertEqual(lines, [KEY_LINE])
            self.assertNotIn("HIDDEN", page.state())


class DragRegionTest(unittest.TestCase):
    # A double press on a drag region cannot be tried here: the first press
    # starts a move, whose pointer grab takes the second press. The page
    # scripts' test dispatches that press in the page.
    def test_press_drags(self):
        with Session() as s:
            s.site.page("index.html",
                        "<!doctype html><html><body style='margin:0'>"
                        "<div id=bar data-tamble-drag-region style='height:60px;background:#345'></div>"
                        "</body></html>")
            page = Page(s)
            x0, y0, w0, h0 = s.geometry(page.wid)
            s.x("xdotool", "mousemove", str(x0 + 200), str(y0 + 30))
            s.x("xdotool", "mousedown", "1")
            time.sleep(0.3)
            s.x("xdotool", "mousemove", str(x0 + 400), str(y0 + 230))
            time.sleep(0.3)
            s.x("xdotool", "mouseup", "1")
            moved = s.wait_for_move(page.wid, (x0, y0, w0, h0), x0 + 400, y0 + 230)
            self.assertEqual(moved[2:], (w0, h0))


if __name__ == "__main__":
    unittest.main()
