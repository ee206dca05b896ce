"""The single-instance guard end to end: real launches of the program on a
private session bus, the window seen from outside."""

import glob
import os
import re
import subprocess
import time
import unittest

from harness import BINARY, BUS_NAME, Session, wait_until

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


# Libraries of the window system, the web engine and Unicode: none of them
# is the launcher's own.
TOOLKIT_LIBRARIES = re.compile(r"lib(gtk|gdk|webkit|javascriptcoregtk|soup|icu|atk|cairo|pango|X11|wayland)")
MODULE = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "tamble-desktop-app.so")


def name_owner(s):
    r = s.dbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
               "--method", "org.freedesktop.DBus.GetNameOwner", BUS_NAME)
    return r.stdout.strip() if r.returncode == 0 else None


def minimized(s, wid):
    return "Iconic" in s.xprop(wid, "WM_STATE")


def mapped_normal(s, wid):
    return "Normal" in s.xprop(wid, "WM_STATE")


class SingleInstanceTest(unittest.TestCase):
    def first_instance(self, s, **env):
        requests = len(s.site.requests())
        app = s.launch(**env)
        wid = s.wait_for_window()
        # The start-up restores the window and presents it, which would
        # bring back a window the test had minimized before; the page's
        # first request, from the web process it starts, comes well after.
        wait_until(lambda: any(r["method"] == "GET" for r in s.site.requests()[requests:]), 30,
                   what="the page's request")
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

    def test_the_launcher_links_no_toolkit_and_the_module_exports_its_entry_point_only(self):
        r = subprocess.run(["readelf", "-d", "--wide", BINARY], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", r.stdout)
        self.assertIn("libgio-2.0.so.0", needed)
        self.assertEqual([lib for lib in needed if TOOLKIT_LIBRARIES.match(lib)], [], needed)

        r = subprocess.run(["readelf", "--dyn-syms", "--wide", MODULE], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Num: Value Size Type Bind Vis Ndx Name
        exported = [f[7] for f in (line.split() for line in r.stdout.splitlines())
                    if len(f) >= 8 and f[0].endswith(":") and f[4] in ("GLOBAL", "WEAK") and f[6] != "UND"]
        self.assertEqual(exported, ["tamble_desktop_app_main"])

    def test_a_second_launch_hands_over_without_loading_the_toolkit(self):
        with Session() as s:
            first, wid = self.first_instance(s)
            s.x("xdotool", "windowminimize", str(wid), check=True)
            wait_until(lambda: minimized(s, wid), 10, what="the window to be minimized")
            # The dynamic loader lists every library it maps into a file of
            # its own; nothing reaches the launch's standard error.
            trace = os.path.join(s.dir, "loader")
            second = s.launch(in_site=False, LD_DEBUG="files", LD_DEBUG_OUTPUT=trace)
            self.assert_hands_over(second)
            wait_until(lambda: mapped_normal(s, wid), 10, what="the window to come back")
            traces = glob.glob(trace + ".*")
            self.assertTrue(traces)
            loaded = "".join(open(path, errors="replace").read() for path in traces)
            self.assertIn("libgio-2.0.so", loaded)
            self.assertNotIn("tamble-desktop-app.so", loaded)
            self.assertEqual(sorted(set(TOOLKIT_LIBRARIES.findall(loaded))), [])
            self.assertTrue(first.running())
            s.close_window(wid)
            self.assertEqual(first.wait(), 0)

    def test_a_launch_without_a_display_ends_with_the_fatal_report_while_an_instance_runs(self):
        with Session() as s:
            first, wid = self.first_instance(s)
            owner = name_owner(s)
            self.assertIsNotNone(owner)
            for unset in [dict(DISPLAY=None, WAYLAND_DISPLAY=None), dict(DISPLAY="", WAYLAND_DISPLAY="")]:
                app = s.launch(**unset)
                self.assertEqual(app.wait(timeout=30), 101, unset)
                self.assertIn("Failed to initialize gtk backend!", app.stderr())
                self.assertEqual(name_owner(s), owner)
            self.assertEqual([w[0] for w in s.windows()], [wid])
            self.assertTrue(first.running())
            s.close_window(wid)
            self.assertEqual(first.wait(), 0)


if __name__ == "__main__":
    unittest.main()
