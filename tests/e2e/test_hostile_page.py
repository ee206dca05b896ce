"""A page, or a frame inside it, that sends the bridge what it should not:
text nested a million levels deep on both roads, with and without the key,
and calls whose command or header values are not plain text. The program
answers what it should (and a request without the key not at all), stays
up, answers the next normal call and closes with status 0."""

import unittest

from harness import Session, wait_until
from test_bridge import KEY_LINE, WWW, Page
from test_page_scripts import invoke_key_of

DEPTH = 1_000_000
NESTING_129 = "nesting deeper than 129 levels at line 1 column "
NESTING_128 = "nesting deeper than 128 levels at line 1 column 129"

# Keeps what the page console receives with console.error, which is where the
# shell writes a script message that does not parse.
RECORD_CONSOLE = """<script>
window.consoleErrors = [];
const consoleError = console.error.bind(console);
console.error = (...args) => { window.consoleErrors.push(args.map(String).join(' ')); consoleError(...args); };
</script>"""

# Hand-made requests on both roads with the key given (or a made-up one),
# their text nested DEPTH levels deep: a message in the bridge's own form,
# the key first, and when `other_forms` is set also one with the key last
# and one in the array form. Defines sendDeep(key, other_forms, report),
# which reports the custom scheme's reply, or that none came in 3 s.
SEND_DEEP = """<script>
function sendDeep(key, other_forms, report) {
  const deep = '['.repeat(%(depth)d) + ']'.repeat(%(depth)d);
  const handler = window.webkit.messageHandlers.ipc;
  handler.postMessage('{"invokeKey":"' + key + '","cmd":"x","callback":1,"error":2,"payload":' + deep + '}');
  if (other_forms) {
    handler.postMessage('{"cmd":"x","callback":1,"error":2,"invokeKey":"x","payload":' + deep + '}');
    handler.postMessage('["plugin:window|close",1,2,' + deep + ',null,"x"]');
  }
  const replied = fetch('ipc://localhost/plugin%%3Awindow%%7Cclose', {method: 'POST', body: deep, headers: {
      'Content-Type': 'application/json', 'Tamble-Invoke-Key': key, 'Tamble-Callback': '1', 'Tamble-Error': '2'}})
    .then(async (r) => ({status: r.status, body: await r.text()}), (e) => ({failed: String(e)}));
  const none = new Promise((resolve) => setTimeout(() => resolve({pending: true}), 3000));
  return Promise.race([replied, none]).then(report);
}
</script>""" % {"depth": DEPTH}

# Evaluates an expression in the page and reports how the promise it gives
# settled, or that it did not settle within the time given.
SETTLE = """
const [source, wait, done] = arguments;
const timer = setTimeout(() => done({pending: true}), wait);
let promise;
try { promise = (0, eval)(source); } catch (e) { clearTimeout(timer); done({threw: String(e)}); return; }
Promise.resolve(promise).then(
  (value) => { clearTimeout(timer); done({ok: value === undefined ? null : value}); },
  (error) => { clearTimeout(timer); done({error: String(error)}); });
"""

INVOKE = "window.__TAMBLE_INTERNALS__.invoke"
IS_MAXIMIZED = "'plugin:window|is_maximized', {label: 'main'}"
# Over the custom scheme a bytes payload reaches the command as bytes, which
# it refuses; over script messages it arrives as a JSON array, and the call
# answers. The answer tells the road.
ROAD_PROBE = INVOKE + "('plugin:window|is_maximized', new Uint8Array([1]))"
BYTES_REFUSAL = ("invalid args `label` for command `is_maximized`: command is_maximized expected a value for "
                 "key label but the IPC call used a bytes payload")


def settle(page, source, wait=45000):
    return page.driver.execute(SETTLE, [source, wait], asynchronous=True)


def console_errors(page):
    return page.driver.execute("return window.consoleErrors", [])


def end_with_a_close(test, s, page, wrong_keys=False):
    """Checks that the next normal call is answered and that wrong keys, if
    any were sent, left their lines on standard error (at most one a second),
    then closes the window."""
    test.assertEqual(page.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})
    lines = [l for l in page.app.stderr().splitlines() if "invoke key" in l]
    if wrong_keys:
        test.assertTrue(lines and all(l.startswith(KEY_LINE) for l in lines), lines)
    else:
        test.assertEqual(lines, [])
    page.driver.end()
    s.close_window(page.wid)
    test.assertEqual(page.app.wait(), 0)


class DeepTextTest(unittest.TestCase):
    def test_a_keyless_cross_origin_frame(self):
        with Session() as s:
            s.site.page("index.html", "<!doctype html><html><head>" + RECORD_CONSOLE + "</head><body>"
                        "<iframe src='https://evil.example/frame.html'></iframe></body></html>")
            s.site.page("frame.html", "<!doctype html><html><head>" + SEND_DEEP + "</head><body><script>"
                        "sendDeep('x'.repeat(20), true, (v) => fetch('/report', {method: 'POST', body: JSON.stringify(v)}));"
                        "</script></body></html>")
            page = Page(s)
            # Without the key nothing of it is read: no reply, and no parse
            # error on the top page's console.
            self.assertEqual(s.site.wait_for_report(), {"pending": True})
            self.assertEqual(console_errors(page), [])
            self.assertTrue(page.app.running())
            end_with_a_close(self, s, page, wrong_keys=True)

    def test_the_page_itself_on_both_roads(self):
        with Session() as s:
            s.site.page("index.html", "<!doctype html><html><head>" + RECORD_CONSOLE + SEND_DEEP +
                        "</head><body></body></html>")
            page = Page(s)
            send = "sendDeep(arguments[0], arguments[1], arguments[2]);"
            reply = page.driver.execute(send, ["x" * 20, True], asynchronous=True)
            self.assertEqual(reply, {"pending": True})
            self.assertEqual(console_errors(page), [])
            # With the key (read from the shell's memory) the text is read,
            # up to the parser's bound.
            key = invoke_key_of(page.app.pid)
            self.assertIsNotNone(key)
            reply = page.driver.execute(send, [key, False], asynchronous=True)
            self.assertEqual(reply, {"status": 500, "body": NESTING_128})
            errors = wait_until(lambda: console_errors(page), 10, what="the console error")
            self.assertEqual(len(errors), 1, errors)
            self.assertTrue(errors[0].startswith(NESTING_129), errors[0])
            self.assertTrue(page.app.running())
            end_with_a_close(self, s, page, wrong_keys=True)

    def test_a_deep_payload_through_the_bridge_is_refused_on_both_roads(self):
        with Session() as s:
            s.site.page("csp.html", "<!doctype html><html><body></body></html>",
                        headers={"Content-Security-Policy": "connect-src 'self'"})
            page = Page(s)
            deep_object = "(() => { let v = null; for (let i = 0; i < 129; i++) v = {a: v}; return v; })()"
            at_bound = "(() => { let v = null; for (let i = 0; i < 127; i++) v = [v]; return {label: 'main', v}; })()"
            results = {}
            for road in ("scheme", "message"):
                if road == "message":
                    page.goto(WWW + "csp.html")
                    self.assertEqual(settle(page, ROAD_PROBE), {"ok": False})
                else:
                    self.assertEqual(settle(page, ROAD_PROBE), {"error": BYTES_REFUSAL})
                results[road] = [
                    settle(page, f"{INVOKE}('plugin:window|is_maximized', {deep_object})"),
                    settle(page, f"{INVOKE}('plugin:window|is_maximized', {at_bound})"),
                    # Too deep for the page's own JSON writer: refused too.
                    settle(page, f"{INVOKE}('plugin:window|is_maximized', JSON.parse('{'[' * DEPTH}{']' * DEPTH}'))"),
                ]
            self.assertEqual(results["scheme"], results["message"])
            refused, at_bound_result, too_deep = results["scheme"]
            self.assertEqual(refused, {"error": "RangeError: the payload nests deeper than 128 levels"})
            self.assertEqual(at_bound_result, {"ok": False})
            self.assertIn("error", too_deep)
            # Still the road it was: the refusals were no failure of the scheme.
            page.goto(WWW)
            settle(page, f"{INVOKE}('plugin:window|is_maximized', {deep_object})")
            self.assertEqual(settle(page, ROAD_PROBE), {"error": BYTES_REFUSAL})
            end_with_a_close(self, s, page)


class SameAnswerOnBothRoadsTest(unittest.TestCase):
    def test_text_of_command_and_headers_and_calls_fetch_refuses(self):
        calls = {
            "header value with toString":
                f"{INVOKE}({IS_MAXIMIZED}, {{headers: {{'X-Obj': {{toString() {{ return 'obj'; }}}}}}}})",
            "header values of other types":
                f"{INVOKE}({IS_MAXIMIZED}, {{headers: {{'X-N': 5, 'X-B': true, 'X-Null': null, 'X-U': undefined}}}})",
            "command with toString":
                f"{INVOKE}({{toString() {{ return 'plugin:window|is_maximized'; }}}})",
            "channel id as a number":
                f"{INVOKE}('plugin:channel|fetch', null, {{headers: {{'Tamble-Channel-Id': 4000000000}}}})",
            "header name fetch refuses": f"{INVOKE}({IS_MAXIMIZED}, {{headers: {{'Bad Name': 'x'}}}})",
            "header value fetch refuses": f"{INVOKE}({IS_MAXIMIZED}, {{headers: {{'X-A': 'a\\nb'}}}})",
            "header value beyond Latin-1": f"{INVOKE}({IS_MAXIMIZED}, {{headers: {{'X-A': '\u2603'}}}})",
            "header value a symbol": f"{INVOKE}({IS_MAXIMIZED}, {{headers: {{'X-A': Symbol('s')}}}})",
            "header value whose toString throws":
                f"{INVOKE}({IS_MAXIMIZED}, {{headers: {{'X-A': {{toString() {{ throw new Error('no text'); }}}}}}}})",
            "command a symbol": f"{INVOKE}(Symbol('c'))",
            "command with a lone surrogate": f"{INVOKE}('plugin:window|\\uD800')",
            "payload with a lone surrogate": f"{INVOKE}('plugin:window|is_maximized', {{label: '\\uD800'}})",
            "payload that cannot be written": f"{INVOKE}('plugin:window|is_maximized', {{n: 1n}})",
        }
        with Session() as s:
            s.site.page("csp.html", "<!doctype html><html><body></body></html>",
                        headers={"Content-Security-Policy": "connect-src 'self'"})
            page = Page(s)
            results = {}
            for road in ("scheme", "message"):
                if road == "message":
                    page.goto(WWW + "csp.html")
                    self.assertEqual(settle(page, ROAD_PROBE), {"ok": False})
                results[road] = {name: settle(page, source) for name, source in calls.items()}
                # None of the refusals moved the page off its road.
                self.assertEqual(settle(page, ROAD_PROBE), {"error": BYTES_REFUSAL} if road == "scheme"
                                 else {"ok": False})
            for name in calls:
                self.assertEqual(results["scheme"][name], results["message"][name], name)
            got = results["scheme"]
            for name in ("header value with toString", "header values of other types", "command with toString"):
                self.assertEqual(got[name], {"ok": False}, name)
            self.assertEqual(got["channel id as a number"], {"error": "data not found"})
            for name in ("header name fetch refuses", "header value fetch refuses", "header value beyond Latin-1",
                         "header value a symbol"):
                self.assertTrue(got[name].get("error", "").startswith("TypeError: "), (name, got[name]))
            self.assertEqual(got["header value whose toString throws"], {"error": "Error: no text"})
            self.assertTrue(got["command a symbol"].get("error", "").startswith("TypeError: "), got)
            self.assertTrue(got["command with a lone surrogate"].get("error", "").startswith("URIError: "), got)
            self.assertEqual(got["payload with a lone surrogate"],
                             {"error": "TypeError: the payload holds text that is not well-formed Unicode"})
            self.assertTrue(got["payload that cannot be written"].get("error", "").startswith("TypeError: "), got)
            end_with_a_close(self, s, page)


if __name__ == "__main__":
    unittest.main()
