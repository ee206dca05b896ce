import os
import subprocess
import tempfile
import time
import unittest

from harness import APP_ID, Session, wait_until

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/126.0.0.0 Safari/537.36 PellmarrowApp/social PellmarrowDesktop/1.0")

REPORT = """
function report(value) {
  fetch('/report', {method: 'POST', body: JSON.stringify(value), keepalive: true});
}
"""


def first_page_request(s):
    return wait_until(lambda: next((r for r in s.site.requests() if r["method"] == "GET"), None),
                      20, what="the first request")


class MainWindowTest(unittest.TestCase):
    def test_first_request_is_the_start_location_with_the_user_agent(self):
        with Session() as s:
            app = s.launch()
            r = first_page_request(s)
            self.assertEqual(r["path"], "/?app=social")
            self.assertEqual(r["headers"]["Host"], "www.pellmarrow.com")
            self.assertEqual(r["headers"]["User-Agent"], USER_AGENT)
            s.close_window(s.wait_for_window())
            self.assertEqual(app.wait(), 0)

    def test_a_cookie_set_in_one_run_comes_back_in_the_next(self):
        with Session() as s:
            s.site.page("index.html", "<html><body>cookie</body></html>",
                        headers={"Set-Cookie": "session=abc123; Max-Age=86400; Path=/; Secure"})
            app = s.launch()
            wid = s.wait_for_window()
            first_page_request(s)
            data = os.path.join(s.home, ".local", "share", APP_ID)
            wait_until(lambda: os.path.exists(os.path.join(data, "cookies")), 20, what="the cookie file")
            self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)
            with open(os.path.join(data, "cookies")) as f:
                self.assertIn("abc123", f.read())

            app = s.launch()
            wid = s.wait_for_window()
            wait_until(lambda: len([r for r in s.site.requests() if r["method"] == "GET"]) >= 2, 20,
                       what="the second run's request")
            second = [r for r in s.site.requests() if r["method"] == "GET"][-1]
            self.assertIn("session=abc123", second["headers"].get("Cookie", ""))
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    def test_data_directory_follows_xdg_data_home_only_when_absolute(self):
        with Session() as s:
            absolute = os.path.join(s.dir, "xdg-data")
            for value, expected in [(absolute, os.path.join(absolute, APP_ID)),
                                    ("relative/dir", os.path.join(s.home, ".local/share", APP_ID)),
                                    ("", os.path.join(s.home, ".local/share", APP_ID))]:
                app = s.launch(XDG_DATA_HOME=value)
                wid = s.wait_for_window()
                wait_until(lambda: os.path.isdir(expected), 10, what=expected)
                s.close_window(wid)
                self.assertEqual(app.wait(), 0)
            self.assertFalse(os.path.exists(os.path.join(s.dir, "relative")))

    def test_an_uncreatable_data_directory_ends_the_start(self):
        with Session() as s:
            with open(os.path.join(s.home, ".local"), "w") as f:
                f.write("not a directory")
            app = s.launch()
            self.assertEqual(app.wait(), 101)
            self.assertIn("Failed to setup app: ", app.stderr())
            self.assertEqual(s.windows(), [])

    def test_the_background_shows_until_the_page_paints(self):
        with Session() as s:
            s.site.page("index.html", "<html><body style='background:#00ff00'>late</body></html>", delay=30)
            app = s.launch()
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (320, 130, 1280, 820), 30, what="the window")
            shot = os.path.join(s.dir, "shot.png")

            def purple():
                s.screenshot(shot)
                pixel = subprocess.run(["convert", shot, "-crop", "1x1+960+540", "-depth", "8", "txt:-"],
                                       capture_output=True, text=True).stdout
                return "#7C3AED" in pixel.upper()
            wait_until(purple, 25, interval=0.5, what="the purple background")
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    def test_side_button_8_gives_the_page_mousedowns_with_button_3_and_no_back(self):
        with Session() as s:
            # The first page goes on to the second, so that there is a page
            # to go back to.
            shown = "window.addEventListener('pageshow', (e) => report({type: 'shown', page: '%s'}));"
            s.site.page("index.html", "<html><body>first<script>" + REPORT + shown % "first" +
                        "window.addEventListener('load', () => setTimeout(() => { location.href = '/second.html'; }, 0));"
                        "</script></body></html>")
            s.site.page("second.html", "<html><body style='margin:0'>"
                        "<div id=target style='width:100vw;height:100vh'>second</div><script>" + REPORT +
                        shown % "second" + """
                        var seq = 0;
                        for (const type of ['mousedown', 'mouseup'])
                          document.getElementById('target').addEventListener(type, e => report({
                            type: e.type, seq: seq++, button: e.button, buttons: e.buttons, detail: e.detail,
                            target: e.target.id}));
                        </script></body></html>""")
            app = s.launch()
            wid = s.wait_for_window()
            s.site.wait_for_report(lambda r: r.get("page") == "second")

            def presses(button, count):
                before = len(s.site.reports())
                s.x("xdotool", "mousemove", "--window", str(wid), "600", "400", check=True)
                s.x("xdotool", "click", "--repeat", str(count), "--delay", "80", str(button), check=True)
                wait_until(lambda: len([r for r in s.site.reports()[before:] if "seq" in r]) >= 2 * count, 10,
                           what=f"{count} presses of button {button}")
                time.sleep(0.5)
                return sorted((r for r in s.site.reports()[before:] if "seq" in r), key=lambda r: r["seq"])

            single = presses(8, 1)
            self.assertEqual([(r["type"], r["button"], r["detail"]) for r in single],
                             [("mousedown", 3, 1), ("mouseup", 3, 1)])
            self.assertEqual(single[0]["target"], "target")
            self.assertEqual(single[0]["buttons"] & 8, 8)
            # Two presses: two pairs, with the click counts of two presses of
            # the primary button.
            primary = [(r["type"], r["detail"]) for r in presses(1, 2)]
            self.assertEqual(primary, [("mousedown", 1), ("mouseup", 1), ("mousedown", 2), ("mouseup", 2)])
            double = presses(8, 2)
            self.assertEqual([(r["type"], r["detail"]) for r in double], primary)
            self.assertEqual({r["button"] for r in double}, {3})

            time.sleep(1)
            self.assertEqual([r["page"] for r in s.site.reports() if r.get("type") == "shown"],
                             ["first", "second"])
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
