import os
import signal
import subprocess
import unittest

from harness import HERE, Session, wait_until

PAGE = """<html><body><script>
function report(v) { fetch('/report', {method: 'POST', body: JSON.stringify(v)}); }
var query = matchMedia('(prefers-color-scheme: dark)');
report({dark: query.matches, when: 'load'});
query.addEventListener('change', e => report({dark: e.matches, when: 'change'}));
</script></body></html>"""


class ColourSchemeTest(unittest.TestCase):
    def test_a_portal_switching_to_dark_turns_the_page_dark_without_a_restart(self):
        with Session() as s:
            s.site.page("index.html", PAGE)
            portal = s._spawn(["/usr/bin/python3", os.path.join(HERE, "fake_portal.py"), "2"],
                              env=s.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.assertEqual(portal.stdout.readline().strip(), b"ready")
            app = s.launch()
            wid = s.wait_for_window()
            first = s.site.wait_for_report(lambda r: r.get("when") == "load")
            self.assertFalse(first["dark"])
            portal.send_signal(signal.SIGUSR1)
            changed = s.site.wait_for_report(lambda r: r.get("when") == "change")
            self.assertTrue(changed["dark"])
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    def test_without_a_portal_the_window_opens_all_the_same(self):
        with Session() as s:
            s.site.page("index.html", PAGE)
            app = s.launch()
            wid = s.wait_for_window()
            s.site.wait_for_report(lambda r: r.get("when") == "load")
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
