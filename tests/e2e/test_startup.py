import os
import unittest

from harness import Session, wait_until


class StartupTest(unittest.TestCase):
    def test_window_opens_frameless_and_a_close_ends_with_status_0(self):
        with Session() as s:
            app = s.launch()
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (320, 130, 1280, 820), 10, what="the centred size")
            self.assertIn('"Tamble"', s.xprop(wid, "_NET_WM_NAME"))
            self.assertIn("0x2, 0x0", s.xprop(wid, "_MOTIF_WM_HINTS"))
            hints = s.xprop(wid, "WM_NORMAL_HINTS")
            self.assertIn("minimum size: 900 by 600", hints)
            self.assertNotIn("maximum size", hints)
            self.assertIn("Icon (32 x 32)", s.xprop(wid, "_NET_WM_ICON"))
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    def test_no_display_is_a_fatal_report_with_status_101(self):
        with Session(display=False) as s:
            app = s.launch(DISPLAY=None, WAYLAND_DISPLAY=None)
            self.assertEqual(app.wait(), 101)
            err = app.stderr()
            self.assertIn("Failed to initialize gtk backend!", err)
            self.assertRegex(err, r"thread '[^']+' \(\d+\) panicked at \S+:\d+:\d+:")
            self.assertIn("TAMBLE_BACKTRACE", err)
            # The single-instance guard had not run: the name was never taken.
            self.assertNotIn("SingleInstance", s.dbus("call", "--session", "--dest", "org.freedesktop.DBus",
                                                      "--object-path", "/org/freedesktop/DBus",
                                                      "--method", "org.freedesktop.DBus.ListNames").stdout)

    def test_command_line_arguments_change_nothing(self):
        with Session() as s:
            app = s.launch(args=["--display=:999", "--gtk-debug=all", "--class=Other", "https://evil.example/"])
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (320, 130, 1280, 820), 10, what="the centred size")
            wait_until(lambda: any(r["path"] == "/?app=social" for r in s.site.requests()), 20,
                       what="the start page")
            self.assertFalse(any("evil" in r["headers"].get("Host", "") for r in s.site.requests()))
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
