"""A page that closes its own window while replies to it are on their way:
on both roads of the bridge the replies are dropped, an automation session
finds no web view, the program runs on with the window it had, and a close
through the window manager still ends it with status 0."""

import os
import subprocess
import time
import unittest

from harness import Session, wait_until
from webdriver import WebDriver

CALLS = 3000

# Once the first reply is in, sends CALLS requests and closes the window
# straight after, so that replies arrive after the web view is gone.
PAGE = """<!doctype html><html><body style='margin:0;background:#00ff00'><script>
const warnings = [];
const warn = console.warn;
console.warn = (...args) => { warnings.push(args.map(String).join(' ')); warn(...args); };
function report(value) {
  fetch('/report', {method: 'POST', body: JSON.stringify(value), keepalive: true});
}
const isMaximized = () => window.__TAMBLE_INTERNALS__.invoke('plugin:window|is_maximized', {label: 'main'});
window.addEventListener('load', () => isMaximized().then((value) => {
  report({type: 'closing', value: value, scriptMessages: warnings.some((w) => w.includes('postMessage'))});
  for (let i = 0; i < %d; i++) isMaximized();
  window.close();
}));
</script></body></html>""" % CALLS

# GLib criticals end the program; GSlice hands GObjects to malloc and freed
# memory is overwritten, so that using a freed web view fails at once. One
# worker thread answers the requests one after the other, so that many are
# still waiting when the close request comes.
ENV = {"G_DEBUG": "fatal-criticals", "G_SLICE": "always-malloc", "MALLOC_PERTURB_": "165",
       "TAMBLE_WORKER_THREADS": "1"}
CSP = {"Content-Security-Policy": "connect-src 'self'"}


def centre_colour(s, wid):
    x, y, w, h = s.geometry(wid)
    shot = os.path.join(s.dir, "shot.png")
    s.screenshot(shot)
    return subprocess.run(["convert", shot, "-crop", f"1x1+{x + w // 2}+{y + h // 2}", "-depth", "8", "txt:-"],
                          capture_output=True, text=True).stdout.upper()


class PageClosesItsWindowTest(unittest.TestCase):
    def close_with_replies_in_flight(self, s, **env):
        """One run of the program on PAGE; returns it with its window, the
        web view gone, and what the page reported before it closed."""
        closings = len([r for r in s.site.reports() if r.get("type") == "closing"])
        app = s.launch(**ENV, **env)
        wid = s.wait_for_window()
        closing = wait_until(lambda: [r for r in s.site.reports() if r.get("type") == "closing"][closings:],
                             30, what="the page's close")[0]
        self.assertEqual(closing["value"], False)

        # The window's own background shows where the page was.
        def gone():
            self.assertTrue(app.running(), app.stderr())
            return "#7C3AED" in centre_colour(s, wid)
        wait_until(gone, 30, interval=0.5, what="the web view gone")
        # The replies still on their way when the page closed.
        time.sleep(1.5)
        self.assertTrue(app.running(), app.stderr())
        self.assertNotIn("CRITICAL", app.stderr())
        self.assertEqual([w[0] for w in s.windows()], [wid])
        return app, wid, closing

    def close_through_the_window_manager(self, s, app, wid):
        s.close_window(wid)
        self.assertEqual(app.wait(), 0, app.stderr())
        self.assertNotIn("CRITICAL", app.stderr())

    def test_replies_over_the_custom_scheme_are_dropped(self):
        with Session() as s:
            s.site.page("index.html", PAGE)
            app, wid, closing = self.close_with_replies_in_flight(s)
            self.assertFalse(closing["scriptMessages"])
            self.close_through_the_window_manager(s, app, wid)

    def test_replies_by_script_message_are_dropped(self):
        with Session() as s:
            s.site.page("index.html", PAGE, headers=CSP)
            # Where the close request falls among the replies varies from run
            # to run: three runs.
            for _ in range(3):
                app, wid, closing = self.close_with_replies_in_flight(s)
                self.assertTrue(closing["scriptMessages"])
                self.close_through_the_window_manager(s, app, wid)

    def test_an_automation_session_finds_no_web_view(self):
        with Session() as s:
            s.site.page("index.html", PAGE, headers=CSP)
            driver = WebDriver(s)
            app, wid, _ = self.close_with_replies_in_flight(s, **driver.app_env())
            with self.assertRaises(AssertionError):
                driver.start()
            self.assertTrue(app.running(), app.stderr())
            self.close_through_the_window_manager(s, app, wid)


if __name__ == "__main__":
    unittest.main()
