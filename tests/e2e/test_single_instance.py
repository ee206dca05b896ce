"""The single-instance guard end to end: real launches of the program on a
private session bus, the window seen from outside."""

import os
import subprocess
import time
import unittest

from harness import BUS_NAME, Session, wait_until

OBJECT_PATH = "/com/pellmarrow/social/desktop/SingleInstance"
INTERFACE_LINES = [
    '<interface name="org.SingleInstance.DBus">',
    '  <method name="ExecuteCallback">',
    '    <arg name="argv" type="as" direction="in"/>',
    '    <arg name="cwd" type="s" direction="in"/>',
    '  </method>',
    '</interface>',
]

HIDE_PAGE = """<!doctype html><html><body><script>
function report(value) { fetch('/report', {method: 'POST', body: JSON.stringify(value)}); }
const internals = window.__TAMBLE_INTERNALS__;
if (!internals || typeof internals.invoke !== 'function') {
  report({hide: 'no bridge'});
} else {
  internals.invoke('plugin:window|hide', {label: 'main'})
    .then(v => report({hide: 'ok'}), e => report({hide: 'error', reason: String(e)}));
}
</script></body></html>"""


def minimized(s, wid):
    return "Iconic" in s.xprop(wid, "WM_STATE")


def mapped_normal(s, wid):
    return "Normal" in s.xprop(wid, "WM_STATE")


class SingleInstanceTest(unittest.TestCase):
    def first_instance(self, s, **env):
        app = s.launch(**env)
        wid = s.wait_for_window()
        wait_until(lambda: s.dbus("call", "--session", "--dest", "org.freedesktop.DBus",
                                  "--object-path", "/org/freedesktop/DBus",
                                  "--method", "org.freedesktop.DBus.NameHasOwner", BUS_NAME).stdout
                   .strip() == "(true,)", 10, what="the name to be owned")
        return app, wid

    def assert_hands_over(self, app):
        self.assertEqual(app.wait(timeout=30), 0)
        self.assertEqual(app.stdout(), "")
        self.assertEqual(app.stderr(), "")

    def test_second_launch_ends_silently_and_brings_the_minimized_window_back(self):
        with Session() as s:
            first, wid = self.first_instance(s)
            s.x("xdotool", "windowminimize", str(wid), check=True)
            wait_until(lambda: minimized(s, wid), 10, what="the window to be minimized")

            second = s.launch(args=["--anything", "x"])
            self.assert_hands_over(second)
            # Only a normal exit writes the state file; the hand-over is none.
            self.assertFalse(os.path.exists(s.state_file()))
            wait_until(lambda: mapped_normal(s, wid), 10, what="the window to come back")
            self.assertEqual([w[0] for w in s.windows()], [wid])
            self.assertTrue(first.running())

            # A window that is not minimized stays the one window.
            self.assert_hands_over(s.launch())
            self.assertEqual([w[0] for w in s.windows()], [wid])
            s.close_window(wid)
            self.assertEqual(first.wait(), 0)

    def test_a_window_the_page_hid_stays_hidden(self):
        with Session() as s:
            s.site.page("index.html", HIDE_PAGE)
            first, wid = self.first_instance(s)
            result = s.site.wait_for_report(lambda r: isinstance(r, dict) and "hide" in r)
            self.assertEqual(result["hide"], "ok", result)
            wait_until(lambda: not s.windows(), 10, what="the window to be hidden")

            self.assert_hands_over(s.launch())
            time.sleep(1.5)  # what a second launch could change shows within this
            self.assertEqual(s.windows(), [])
            self.assertTrue(first.running())

    def test_an_address_that_is_no_address_lets_every_launch_run_alone(self):
        with Session() as s:
            first = s.launch(DBUS_SESSION_BUS_ADDRESS="no address at all")
            s.wait_for_window()
            second = s.launch(DBUS_SESSION_BUS_ADDRESS="no address at all")
            wait_until(lambda: len(s.windows()) == 2, 20, what="a second window")
            self.assertTrue(first.running())
            self.assertTrue(second.running())
            for wid, *_ in s.windows():
                s.close_window(wid)
            self.assertEqual(first.wait(), 0)
            self.assertEqual(second.wait(), 0)

    def test_introspection_shows_the_interface_beside_the_standard_ones(self):
        with Session() as s:
            first, wid = self.first_instance(s)
            r = s.dbus("introspect", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH)
            self.assertEqual(r.returncode, 0, r.stderr)
            for name in ["org.SingleInstance.DBus", "org.freedesktop.DBus.Peer",
                         "org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Properties"]:
                self.assertIn(f"interface {name} {{", r.stdout)
            self.assertIn("ExecuteCallback(in  as argv,", r.stdout)

            xml = s.dbus("introspect", "--session", "--xml", "--dest", BUS_NAME,
                         "--object-path", OBJECT_PATH).stdout
            lines = xml.splitlines()
            start = next(i for i, line in enumerate(lines) if line.strip() == INTERFACE_LINES[0])
            indent = len(lines[start]) - len(lines[start].lstrip(" "))
            self.assertEqual(lines[start:start + 6], [" " * indent + line for line in INTERFACE_LINES])

            ping = s.dbus("call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                          "--method", "org.freedesktop.DBus.Peer.Ping")
            self.assertEqual(ping.returncode, 0, ping.stderr)
            s.close_window(wid)
            self.assertEqual(first.wait(), 0)

    def test_a_call_with_another_signature_is_refused_and_the_instance_goes_on(self):
        with Session() as s:
            first, wid = self.first_instance(s)
            s.x("xdotool", "windowminimize", str(wid), check=True)
            wait_until(lambda: minimized(s, wid), 10, what="the window to be minimized")

            def send(*args):
                # dbus-send puts the body together as told, without asking the
                # object for its signature first.
                return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=" + BUS_NAME,
                                       OBJECT_PATH, "org.SingleInstance.DBus.ExecuteCallback", *args],
                                      env=s.env(), capture_output=True, text=True, timeout=30)

            for args in [[], ["string:a"], ["array:string:a"], ["string:a", "string:b"],
                         ["array:string:a", "string:b", "int32:1"], ["string:b", "array:string:a"]]:
                r = send(*args)
                self.assertNotEqual(r.returncode, 0, args)
                self.assertIn("org.freedesktop.DBus.Error.InvalidArgs", r.stderr, args)
            time.sleep(1.5)  # the handler would have brought the window back by now
            self.assertTrue(minimized(s, wid))
            self.assertTrue(first.running())

            r = s.dbus("call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                       "--method", "org.SingleInstance.DBus.ExecuteCallback", "['tamble-desktop']", "'/'")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.strip(), "()")
            wait_until(lambda: mapped_normal(s, wid), 10, what="the window to come back")
            s.close_window(wid)
            self.assertEqual(first.wait(), 0)

    def test_ten_launches_at_once_leave_one_window(self):
        with Session() as s:
            first, wid = self.first_instance(s)
            launches = [s.launch(args=[str(i)]) for i in range(10)]
            for app in launches:
                self.assert_hands_over(app)
            self.assertEqual([w[0] for w in s.windows()], [wid])
            self.assertTrue(first.running())
            s.close_window(wid)
            self.assertEqual(first.wait(), 0)

    def test_after_a_normal_exit_or_a_kill_the_next_launch_is_first(self):
        with Session() as s:
            first, wid = self.first_instance(s)
            s.close_window(wid)
            self.assertEqual(first.wait(), 0)

            second, wid = self.first_instance(s)
            self.assertTrue(second.running())
            second.kill()
            wait_until(lambda: not s.windows(), 10, what="the killed window to go")

            third, wid = self.first_instance(s)
            self.assertTrue(third.running())
            s.close_window(wid)
            self.assertEqual(third.wait(), 0)


if __name__ == "__main__":
    unittest.main()
