"""A page, or a frame inside it, that sends the bridge what it should not:
text nested a million levels deep on both roads, with and without the key,
and calls whose command or header values are not plain text. The program
answers what it should, stays up, answers the next normal call and closes
with status 0."""

import unittest

from harness import Session, wait_until
from test_bridge import WWW, Page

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

# Hand-made requests on both roads, keyless (a key header that is not the
# key), their text nested DEPTH levels deep. Defines sendDeep(), which reports
# the custom scheme's reply.
SEND_DEEP = """<script>
function sendDeep(report) {
  const deep = '['.repeat(%(depth)d) + ']'.repeat(%(depth)d);
  const handler = window.webkit.messageHandlers.ipc;
  handler.postMessage('{"cmd":"x","callback":1,"error":2,"invokeKey":"x","payload":' + deep + '}');
  handler.postMessage('["plugin:window|close",1,2,' + deep + ',null,"x"]');
  return fetch('ipc://localhost/plugin%%3Awindow%%7Cclose', {method: 'POST', body: deep, headers: {
      'Content-Type': 'application/json', 'Tamble-Invoke-Key': 'x'.repeat(20),
      'Tamble-Callback': '1', 'Tamble-Error': '2'}})
    .then(async (r) => report({status: r.status, body: await r.text()}), (e) => report({failed: String(e)}));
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


def end_with_a_close(test, s, page):
    test.assertEqual(page.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})
    test.assertEqual([l for l in page.app.stderr().splitlines() if "invoke key" in l], [])
    page.driver.end()
    s.close_window(page.wid)
    test.assertEqual(page.app.wait(), 0)


class DeepTextTest(unittest.TestCase):
    def test_a_keyless_cross_origin_frame(self):
        with Session() as s:
            s.site.page("index.html", "<!doctype html><html><head>" + RECORD_CONSOLE + "</head><body>"
                        "<iframe src='https://evil.example/frame.html'></iframe></body></html>")
            s.site.page("frame.html", "<!doctype html><html><head>" + SEND_DEEP + "</head><body><script>"
                        "sendDeep((v) => fetch('/report', {method: 'POST', body: JSON.stringify(v)}));"
                        "</script></body></html>")
            page = Page(s)
            reply = s.site.wait_for_report()
            self.assertEqual(reply, {"status": 500, "body": NESTING_128})
            # Both script messages end as the parse error on the top page's
            # console; neither comes near the key check.
            errors = wait_until(lambda: len(console_errors(page)) >= 2 and console_errors(page), 10,
                                what="two console errors")
            self.assertEqual(len(errors), 2, errors)
            for error in errors:
                self.assertTrue(error.startswith(NESTING_129), error)
            self.assertTrue(page.app.running())
            end_with_a_close(self, s, page)

    def test_the_page_itself_on_both_roads(self):
        with Session() as s:
            s.site.page("index.html", "<!doctype html><html><head>" + RECORD_CONSOLE + SEND_DEEP +
                        "</head><body></body></html>")
            page = Page(s)
            reply = page.driver.execute("const done = arguments[0]; sendDeep(done);", [], asynchronous=True)
            self.assertEqual(reply, {"status": 500, "body": NESTING_128})
            errors = wait_until(lambda: len(console_errors(page)) >= 2 and console_errors(page), 10,
                                what="two console errors")
            self.assertEqual(len(errors), 2, errors)
            for error in errors:
                self.assertTrue(error.startswith(NESTING_129), error)
            self.assertTrue(page.app.running())
            end_with_a_close(self, s, page)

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
