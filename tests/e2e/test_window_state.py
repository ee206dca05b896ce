"""The window's size, position and state carried from one run to the next in
.window-state.json, seen from outside: the file on disk and the window as
the window manager lists it."""

import json
import os
import stat
import unittest

from harness import APP_ID, Session, wait_until

FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
CENTRED = (320, 130, 1280, 820)  # where the window manager puts a new window on 1920x1080


def state_text(entries):
    """The file's exact text for a list of (label, record) pairs."""
    if not entries:
        return "{}"
    parts = []
    for label, record in entries:
        fields = ",\n".join(f'    "{k}": {json.dumps(record[k])}' for k in FIELDS)
        parts.append(f"  {json.dumps(label, ensure_ascii=False)}: {{\n{fields}\n  }}")
    return "{\n" + ",\n".join(parts) + "\n}"


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True, decorated=False,
           fullscreen=False):
    return dict(zip(FIELDS, [width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen]))


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class WindowStateTest(unittest.TestCase):
    def place(self, s, wid, x, y, width, height):
        s.x("xdotool", "windowmove", str(wid), str(x), str(y), check=True)
        s.x("xdotool", "windowsize", str(wid), str(width), str(height), check=True)
        wait_until(lambda: s.geometry(wid) == (x, y, width, height), 30, what="the new geometry")

    def close(self, s, app, wid):
        s.close_window(wid)
        self.assertEqual(app.wait(), 0)

    def test_first_run_writes_the_file_at_the_close_in_physical_pixels(self):
        # At scale 2 the window is 1280x820 logical, 2560x1640 physical.
        with Session(screen="3840x2160x24") as s:
            state_dir = os.path.dirname(s.state_file())
            app = s.launch(GDK_SCALE="2")
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (640, 260, 2560, 1640), 30, what="the centred window")
            self.place(s, wid, 200, 160, 2000, 1400)
            # Moves and resizes write nothing.
            self.assertFalse(os.path.exists(os.path.join(s.home, ".config")))
            self.close(s, app, wid)

            self.assertEqual(stat.S_IMODE(os.stat(state_dir).st_mode), 0o777 & ~current_umask())
            self.assertEqual(stat.S_IMODE(os.stat(s.state_file()).st_mode), 0o666 & ~current_umask())
            self.assertEqual(os.listdir(state_dir), [".window-state.json"])
            text = read(s.state_file())
            self.assertEqual(text, state_text([("main", record(2000, 1400, 200, 160, 640, 260))]))
            self.assertEqual(len(text.split("\n")), 14)

            app = s.launch(GDK_SCALE="2")
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (200, 160, 2000, 1400), 30, what="the saved geometry")
            self.close(s, app, wid)

    def test_a_maximized_window_comes_back_at_its_normal_place_then_maximized(self):
        with Session() as s:
            app = s.launch()
            wid = s.wait_for_window()
            self.place(s, wid, 100, 80, 1000, 700)
            s.x("wmctrl", "-i", "-r", hex(wid), "-b", "add,maximized_vert,maximized_horz", check=True)
            wait_until(lambda: s.geometry(wid) == (0, 0, 1920, 1080), 30, what="the maximized window")
            self.close(s, app, wid)
            self.assertEqual(json.loads(read(s.state_file()))["main"],
                             record(1000, 700, 0, 0, 100, 80, maximized=True))

            app = s.launch()
            wid = s.wait_for_window()
            wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in s.net_wm_state(wid), 30, what="maximized")
            self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", s.net_wm_state(wid))
            s.x("wmctrl", "-i", "-r", hex(wid), "-b", "remove,maximized_vert,maximized_horz", check=True)
            wait_until(lambda: s.geometry(wid) == (100, 80, 1000, 700), 30, what="the normal geometry")
            self.close(s, app, wid)

    def test_an_entry_off_every_monitor_keeps_the_window_managers_place(self):
        with Session() as s:
            write(s.state_file(), state_text([("main", record(1000, 700, 5000, -3000))]))
            app = s.launch()
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (CENTRED[0], CENTRED[1], 1000, 700), 30,
                       what="the saved size at the placed position")
            self.close(s, app, wid)

    def test_a_malformed_file_starts_empty_and_is_replaced_at_exit(self):
        good = '"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 0, "prev_y": 0, ' \
               '"maximized": false, "visible": true, "decorated": false'
        broken = {
            "missing key": good,
            "duplicate key": good + ', "fullscreen": false, "x": 100',
            "width -1": good.replace('"width": 1000', '"width": -1') + ', "fullscreen": false',
            "x 1.5": good.replace('"x": 100', '"x": 1.5') + ', "fullscreen": false',
            "flag as a string": good + ', "fullscreen": "false"',
        }
        with Session() as s:
            for what, fields in broken.items():
                with self.subTest(what):
                    write(s.state_file(), '{"other": [1, 2, 3, 4, 5, 6, true, true, true, true], '
                                          '"main": {' + fields + '}}')
                    app = s.launch()
                    wid = s.wait_for_window()
                    wait_until(lambda: s.geometry(wid) == CENTRED, 30, what="the unrestored window")
                    self.close(s, app, wid)
                    text = read(s.state_file())
                    saved = json.loads(text)
                    self.assertEqual(list(saved), ["main"])
                    self.assertEqual(text, state_text([("main", saved["main"])]))
                    m = saved["main"]
                    self.assertEqual((m["x"], m["y"], m["width"], m["height"]), CENTRED)

    def test_an_eleventh_key_is_accepted_and_dropped_at_the_next_save(self):
        with Session() as s:
            write(s.state_file(),
                  '{"other": [1, 2, 3, 4, 5, 6, true, false, true, false],\n'
                  ' "main": {"note": {"kept": [1, {"x": "no"}]}, "width": 1000, "height": 700, "x": 100, '
                  '"y": 80, "prev_x": 7, "prev_y": 8, "maximized": false, "visible": true, '
                  '"decorated": false, "fullscreen": false}}\n')
            app = s.launch()
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (100, 80, 1000, 700), 30, what="the saved geometry")
            self.close(s, app, wid)
            text = read(s.state_file())
            saved = json.loads(text)
            self.assertNotIn("note", text)
            self.assertEqual(saved["other"], record(1, 2, 3, 4, 5, 6, True, False, True, False))
            self.assertEqual(saved["main"]["width"], 1000)
            self.assertIn(text, [state_text([("other", saved["other"]), ("main", saved["main"])]),
                                 state_text([("main", saved["main"]), ("other", saved["other"])])])

    def test_kill_9_leaves_the_file_as_it_was(self):
        with Session() as s:
            before = '{"main": [1000, 700, 100, 80, 0, 0, false, true, false, false], "gone": ' \
                     '[1, 1, 1, 1, 1, 1, true, true, true, true]}'
            write(s.state_file(), before)
            app = s.launch()
            wid = s.wait_for_window()
            wait_until(lambda: s.geometry(wid) == (100, 80, 1000, 700), 30, what="the saved geometry")
            self.place(s, wid, 300, 200, 1100, 750)
            app.kill()
            self.assertEqual(read(s.state_file()), before)
            self.assertEqual(os.listdir(os.path.dirname(s.state_file())), [".window-state.json"])

    def test_a_plain_file_in_place_of_the_state_directory_fails_the_save_silently(self):
        with Session() as s:
            in_the_way = os.path.dirname(s.state_file())
            write(in_the_way, "not a directory")
            app = s.launch()
            wid = s.wait_for_window()
            self.close(s, app, wid)
            self.assertEqual(read(in_the_way), "not a directory")
            self.assertNotIn(APP_ID, app.stderr())

    def test_a_second_instance_neither_reads_nor_writes_the_file(self):
        with Session() as s:
            first = s.launch()
            wid = s.wait_for_window()
            # A pipe in the file's place: a process that opened it for reading
            # would block there, and one that wrote the file would replace it.
            os.makedirs(os.path.dirname(s.state_file()), exist_ok=True)
            os.mkfifo(s.state_file())
            second = s.launch()
            self.assertEqual(second.wait(timeout=30), 0)
            self.assertTrue(stat.S_ISFIFO(os.lstat(s.state_file()).st_mode))
            self.assertEqual(len(s.windows()), 1)
            os.unlink(s.state_file())
            self.close(s, first, wid)
            self.assertEqual(list(json.loads(read(s.state_file()))), ["main"])


if __name__ == "__main__":
    unittest.main()
