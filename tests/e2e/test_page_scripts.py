"""The page scripts in the real web view: the objects every page gets, what
the page cannot change or reach, subframes, the callback registry, the file
source, the two request roads of the bridge script, drag regions and the
shell's events."""

import json
import os
import re
import subprocess
import time
import unittest

from harness import Session, wait_until
from webdriver import WebDriver

KEY_PATTERN = re.compile(rb"const invokeKey = JSON\.parse\('\"([0-9a-zA-Z.\-:+=^!/*?&<>()\[\]{}@%$#]{20})\"'\)")


def invoke_key_of(pid):
    """The invoke key, read from the shell's memory, where the rendered
    bridge script holds it."""
    with open(f"/proc/{pid}/maps") as maps:
        regions = []
        for line in maps:
            fields = line.split()
            if len(fields) >= 2 and fields[1].startswith("rw"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                regions.append((start, end))
    # Read in pieces that overlap by more than the pattern's length; regions
    # beyond 4 GiB (a sanitizer's shadow memory, terabytes of it) hold no
    # heap and are left out.
    piece, overlap = 64 << 20, 256
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for start, end in regions:
            if end - start > 4 << 30:
                continue
            at = start
            while at < end:
                try:
                    mem.seek(at)
                    data = mem.read(min(piece, end - at))
                except (OSError, ValueError, OverflowError):
                    break
                found = KEY_PATTERN.search(data)
                if found:
                    return found.group(1).decode()
                if not data or at + len(data) >= end:
                    break
                at += len(data) - overlap
    return None


class Page:
    """The shell running on a page of the stand-in site, driven by WebDriver."""

    def __init__(self, session, html, headers=None, extra_pages=()):
        self.s = session
        session.site.page("index.html", html, headers=headers)
        for name, content in extra_pages:
            session.site.page(name, content)
        self.driver = WebDriver(session)
        self.app = session.launch(**self.driver.app_env())
        self.wid = session.wait_for_window()
        self.driver.start()
        wait_until(lambda: self.js("return document.readyState") == "complete", 20, what="the page")

    def js(self, script, *args):
        return self.driver.execute(script, args)

    def js_async(self, script, *args):
        """Runs `script` with `done` bound to the completion callback."""
        return self.driver.execute("const done = arguments[arguments.length - 1];\n" + script, args,
                                   asynchronous=True)

    def invoke(self, cmd, payload_js="undefined", options_js="undefined"):
        return self.js_async(f"""
            window.__TAMBLE_INTERNALS__.invoke({json.dumps(cmd)}, {payload_js}, {options_js})
              .then((v) => done({{ok: v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v}}),
                    (e) => done({{err: e}}));""")

    def client_point(self, element_id):
        """The screen position of the middle of an element."""
        left, top, width, height = self.js(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];", element_id)
        out = self.s.x("xdotool", "getwindowgeometry", "--shell", str(self.wid))
        geometry = dict(line.split("=") for line in out.split() if "=" in line)
        return int(geometry["X"]) + int(left + width / 2), int(geometry["Y"]) + int(top + height / 2)

    def close(self):
        self.driver.end()
        self.s.close_window(self.wid)
        return self.app.wait()


DRAG_SOURCE_C = r"""
#include <gtk/gtk.h>
#include <stdlib.h>
/* Offers the file of its n-th argument on its n-th drag. */
static gchar **uri;
static void on_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *d, guint info, guint time, gpointer u) {
  gchar *uris[] = {*uri, NULL};
  gtk_selection_data_set_uris(d, uris);
}
static void on_end(GtkWidget *w, GdkDragContext *c, gpointer u) {
  if (uri[1]) uri++;
}
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  uri = argv + 1;
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
"""

# A title bar with the drag-region attribute, and a report of every refusal
# the page gets without handling it.
TITLE_BAR = """<!doctype html><html><head><style>
  body { margin: 0; }
  #bar { height: 120px; background: #456; }
  #bar span { display: inline-block; width: 300px; height: 100px; background: #789; }
  #bar button { width: 300px; height: 100px; }
</style><script>
  window.refusals = [];
  window.addEventListener('unhandledrejection', (e) => window.refusals.push(String(e.reason)));
</script></head><body>
  <div id=bar data-tamble-drag-region=deep><span id=grip>title</span><button id=close>x</button></div>
</body></html>"""

PLAIN = "<!doctype html><html><head><title>t</title></head><body><p id=hello>hello</p></body></html>"


class PageScriptsTest(unittest.TestCase):
    def test_objects_labels_and_what_the_page_cannot_change(self):
        with Session() as s:
            page = Page(s, PLAIN)
            seen = page.js("""
                const i = window.__TAMBLE_INTERNALS__;
                return {
                  isTamble: window.isTamble,
                  ipc: typeof window.ipc.postMessage,
                  ipcFrozen: Object.isFrozen(window.ipc),
                  labels: [i.metadata.currentWindow.label, i.metadata.currentWebview.label],
                  functions: ['sendMessage', 'transport', 'transformCallback', 'unregisterCallback',
                              'runCallback', 'fileSource', 'invoke'].map((n) => typeof i[n]),
                  pattern: i.pattern.pattern,
                  plugins: Object.keys(i.plugins),
                  api: Object.keys(window.__TAMBLE__),
                  sep: window.__TAMBLE__.path.sep,
                  flags: window.__TAMBLE__.windowState.StateFlags.ALL,
                };""")
            self.assertEqual(seen["isTamble"], True)
            self.assertEqual(seen["ipc"], "function")
            self.assertTrue(seen["ipcFrozen"])
            self.assertEqual(seen["labels"], ["main", "main"])
            self.assertEqual(seen["functions"], ["function"] * 7)
            self.assertEqual(seen["pattern"], "plain")
            self.assertEqual(seen["plugins"], ["path", "event"])
            self.assertEqual(seen["api"], ["app", "core", "dpi", "event", "image", "menu", "mocks", "path",
                                           "tray", "webview", "webviewWindow", "window", "windowState"])
            self.assertEqual(seen["sep"], "/")
            self.assertEqual(seen["flags"], 63)

            changed = page.js("""
                'use strict';
                const out = [];
                const i = window.__TAMBLE_INTERNALS__;
                const targets = [[window, ['ipc', 'isTamble', '__TAMBLE_INTERNALS__', '__TAMBLE__']],
                                 [i, Object.getOwnPropertyNames(i)],
                                 [window.ipc, ['postMessage']],
                                 [i.metadata.currentWindow, ['label']]];
                for (const [target, names] of targets) {
                  for (const name of names) {
                    const before = target[name];
                    try { target[name] = 'x'; } catch (e) {}
                    try { delete target[name]; } catch (e) {}
                    try { Object.defineProperty(target, name, {value: 'y'}); } catch (e) {}
                    if (target[name] !== before) out.push(name);
                  }
                }
                return [out, Object.getOwnPropertyNames(i).length];""")
            self.assertEqual(changed[0], [])
            self.assertEqual(changed[1], 12)
            self.assertEqual(page.close(), 0)

    def test_the_key_is_nowhere_the_page_can_reach(self):
        with Session() as s:
            page = Page(s, PLAIN)
            key = invoke_key_of(page.app.pid)
            self.assertIsNotNone(key, "the key was not found in the shell's memory")
            text = page.js("""
                const texts = [document.documentElement.outerHTML];
                const seen = new Set();
                function walk(value, depth) {
                  if (typeof value === 'string') { texts.push(value); return; }
                  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return;
                  if (seen.has(value) || depth > 3) return;
                  seen.add(value);
                  if (typeof value === 'function') texts.push(Function.prototype.toString.call(value));
                  for (const name of Reflect.ownKeys(value)) {
                    let d;
                    try { d = Object.getOwnPropertyDescriptor(value, name); } catch (e) { continue; }
                    if (d && 'value' in d) walk(d.value, depth + 1);
                    if (d && d.get) walk(d.get, depth + 1);
                  }
                }
                walk(window.__TAMBLE_INTERNALS__, 0);
                walk(window.__TAMBLE__, 0);
                walk(window.ipc, 0);
                for (const name of Object.getOwnPropertyNames(window)) {
                  let v; try { v = window[name]; } catch (e) { continue; }
                  if (v !== window) walk(v, 2);
                }
                return texts.join('\\n');""")
            self.assertGreater(len(text), 10000)
            self.assertIn("sendMessage", text)
            self.assertNotIn(key, text)
            self.assertEqual(page.close(), 0)

    def test_a_subframe_gets_none_of_the_objects(self):
        with Session() as s:
            page = Page(s, "<!doctype html><html><body><iframe src='/frame.html'></iframe></body></html>",
                        extra_pages=[("frame.html", "<!doctype html><html><body>frame</body></html>")])
            wait_until(lambda: page.js(
                "const f = document.querySelector('iframe');"
                "return f.contentDocument && f.contentDocument.readyState === 'complete' && "
                "f.contentDocument.body.textContent === 'frame'"), 20, what="the frame")
            frame = page.js("""
                const w = document.querySelector('iframe').contentWindow;
                return [typeof w.ipc, typeof w.__TAMBLE_INTERNALS__, typeof w.isTamble, typeof w.__TAMBLE__];""")
            self.assertEqual(frame, ["undefined"] * 4)
            self.assertEqual(page.js("return typeof window.__TAMBLE_INTERNALS__.sendMessage"), "function")
            self.assertEqual(page.close(), 0)

    def test_callback_registry_run_callback_and_file_source(self):
        with Session() as s:
            page = Page(s, PLAIN)
            seen = page.js("""
                const i = window.__TAMBLE_INTERNALS__;
                const warnings = [];
                const warn = console.warn;
                console.warn = (...args) => warnings.push(args.join(' '));
                const calls = [];
                const a = i.transformCallback((d) => calls.push(d), true);
                const b = i.transformCallback((d) => calls.push(d), false);
                i.runCallback(a, 'once');
                const aGone = !i.callbacks.has(a);
                const size = i.callbacks.size;
                i.runCallback(a, 'again');
                i.runCallback(4294967295, 'nobody');
                console.warn = warn;
                return {distinct: a !== b, numbers: [a, b].every((id) => Number.isInteger(id) && id >= 0 && id < 2 ** 32),
                        aGone, bThere: i.callbacks.has(b), calls, sizeKept: i.callbacks.size === size,
                        warnings,
                        source: i.fileSource('a b/c', 'ipc'), asset: i.fileSource('x')};""")
            self.assertTrue(seen["distinct"])
            self.assertTrue(seen["numbers"])
            self.assertTrue(seen["aGone"])
            self.assertTrue(seen["bThere"])
            self.assertEqual(seen["calls"], ["once"])
            self.assertTrue(seen["sizeKept"])
            self.assertEqual(len(seen["warnings"]), 2)
            self.assertIn("4294967295", seen["warnings"][1])
            self.assertEqual(seen["source"], "ipc://localhost/a%20b%2Fc")
            self.assertEqual(seen["asset"], "asset://localhost/x")
            self.assertEqual(page.close(), 0)

    def test_requests_over_the_custom_scheme(self):
        with Session() as s:
            page = Page(s, PLAIN)
            self.assertEqual(page.invoke("plugin:window|is_maximized", "{label: 'main'}"), {"ok": False})
            self.assertEqual(page.js_async("window.__TAMBLE__.window.isMaximized().then(done, done)"), False)
            # A Uint8Array travels as bytes, which the window command refuses.
            bytes_error = page.invoke("plugin:window|is_maximized", "new Uint8Array([1, 2, 3])")
            self.assertIn("bytes payload", bytes_error["err"])
            self.assertIn("`is_maximized`", bytes_error["err"])
            # What the engine's fetch refuses fails that call on its own, and
            # the page keeps the custom scheme.
            refused = page.js_async("""
                window.schemeWarnings = 0;
                const warn = console.warn;
                console.warn = (...a) => { window.schemeWarnings++; warn(...a); };
                const i = window.__TAMBLE_INTERNALS__;
                const settle = (p) => p.then(() => 'sent', (e) => String(e));
                Promise.all([
                  settle(i.invoke('plugin:window|is_maximized', [{toString() { throw new Error('no text'); }}])),
                  settle(i.invoke('plugin:window|is_maximized', {}, {headers: {'Bad Name': 'x'}})),
                  settle(i.invoke('plugin:window|is_maximized', {s: 'a\\uD800'})),
                ]).then(done);""")
            self.assertEqual(refused[0], "Error: no text")
            self.assertTrue(refused[1].startswith("TypeError"), refused[1])
            self.assertTrue(refused[2].startswith("TypeError"), refused[2])
            self.assertEqual(page.invoke("plugin:window|is_maximized", "{label: 'main'}"), {"ok": False})
            self.assertEqual(page.js("return window.schemeWarnings"), 0)
            self.assertEqual(page.invoke("hello"), {"err": "Command hello not found"})
            self.assertEqual(page.invoke("plugin:window|set_title", "{title: 'x'}"),
                             {"err": "Command plugin:window|set_title not allowed by ACL"})
            self.assertEqual(page.invoke("plugin:window-state|filename"),
                             {"err": "Command plugin:window-state|filename not allowed by ACL"})
            # A reply without the outcome header goes to the error callback
            # with its text/plain body.
            self.assertEqual(page.js_async("""
                fetch('ipc://localhost/x', {method: 'GET'}).then((r) => r.text()).then(done, (e) => done(String(e)));"""),
                "only POST and OPTIONS are allowed")
            self.assertEqual(page.close(), 0)

    def test_requests_fall_back_to_script_messages_when_the_scheme_is_blocked(self):
        with Session() as s:
            page = Page(s, PLAIN, headers={"Content-Security-Policy": "connect-src 'self'"})
            page.js("window.warnings = []; const w = console.warn;"
                    "console.warn = (...a) => { window.warnings.push(a.map(String).join(' ')); w(...a); };")
            # The same bytes now arrive as a JSON array of numbers: not an
            # object, so no label, and the window main answers.
            self.assertEqual(page.invoke("plugin:window|is_maximized", "new Uint8Array([1, 2, 3])"), {"ok": False})
            warnings = page.js("return window.warnings")
            self.assertEqual(len(warnings), 1)
            self.assertIn("postMessage", warnings[0])
            self.assertEqual(page.invoke("plugin:window|is_maximized", "{label: 'nobody'}"),
                             {"err": "window not found"})
            self.assertEqual(page.invoke("plugin:window|set_title"),
                             {"err": "Command plugin:window|set_title not allowed by ACL"})
            self.assertEqual(len(page.js("return window.warnings")), 1)
            self.assertEqual(page.close(), 0)

    def test_drag_regions(self):
        with Session() as s:
            page = Page(s, TITLE_BAR)
            start = s.geometry(page.wid)
            # A press on the button inside the region starts no drag.
            x, y = page.client_point("close")
            s.x("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
            s.x("xdotool", "mousemove", str(x + 150), str(y + 100))
            time.sleep(1)
            s.x("xdotool", "mouseup", "1")
            time.sleep(0.5)
            self.assertEqual(s.geometry(page.wid), start)
            # A press on the span inside it moves the window with the pointer.
            x, y = page.client_point("grip")
            s.x("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
            time.sleep(0.5)
            for step in range(1, 6):
                s.x("xdotool", "mousemove", str(x + 30 * step), str(y + 20 * step))
                time.sleep(0.1)
            moved = s.wait_for_move(page.wid, start, x + 160, y + 110)
            s.x("xdotool", "mouseup", "1")
            self.assertGreater(moved[0], start[0])
            self.assertGreater(moved[1], start[1])
            time.sleep(0.5)
            # A double press asks for internal_toggle_maximize, which is
            # refused. (Its first press starts a move, whose pointer grab
            # would take the second press of a real double click, so the
            # press is dispatched in the page.)
            page.js("""document.getElementById('grip').dispatchEvent(new MouseEvent('mousedown',
                {bubbles: true, cancelable: true, composed: true, button: 0, detail: 2}));""")
            refusals = wait_until(lambda: page.js("return window.refusals"), 10, what="the refusal")
            self.assertEqual(refusals, ["Command plugin:window|internal_toggle_maximize not allowed by ACL"])
            time.sleep(1)
            self.assertNotIn("MAXIMIZED", s.net_wm_state(page.wid))
            self.assertEqual(page.close(), 0)

    def test_files_dragged_onto_the_window_reach_the_page_as_events(self):
        with Session() as s:
            files = [os.path.join(s.dir, name) for name in ("first file.txt", "second file.txt")]
            for name in files:
                with open(name, "w") as f:
                    f.write("x")
            source_c = os.path.join(s.dir, "drag_source.c")
            with open(source_c, "w") as f:
                f.write(DRAG_SOURCE_C)
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0"], capture_output=True,
                                   text=True, check=True).stdout.split()
            binary = os.path.join(s.dir, "drag_source")
            subprocess.run(["cc", "-o", binary, source_c, *flags], check=True, capture_output=True, timeout=120)

            # The page takes drops itself, as a web application with a drop
            # zone does; left to the web engine, a dropped file may replace
            # the page.
            page = Page(s, PLAIN.replace("</body>", "<script>for (const t of ['dragover', 'drop'])"
                                         " document.addEventListener(t, (e) => e.preventDefault());</script></body>"))
            page.js("""
                window.dragEvents = [];
                const e = window.__TAMBLE__.event;
                for (const name of [e.DRAG_ENTER, e.DRAG_OVER, e.DRAG_DROP, e.DRAG_LEAVE])
                  e.listen(name, (event) => window.dragEvents.push(event));""")
            s._spawn([binary, *("file://" + name.replace(" ", "%20") for name in files)], env=s._x_env(),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            source = wait_until(lambda: s.x("xdotool", "search", "--name", "^drag source$").split(), 10,
                                what="the drag source")[0]
            out = s.x("xdotool", "getwindowgeometry", "--shell", source)
            g = dict(line.split("=") for line in out.split() if "=" in line)
            sx, sy = int(g["X"]) + 100, int(g["Y"]) + 100
            tx, ty = page.client_point("hello")

            def move(from_x, from_y, to_x, to_y):
                for step in range(1, 11):
                    s.x("xdotool", "mousemove", str(from_x + (to_x - from_x) * step // 10),
                        str(from_y + (to_y - from_y) * step // 10))
                    time.sleep(0.1)

            def events_until(name, count):
                def seen():
                    events = page.js("return window.dragEvents") or []
                    return events if len([e for e in events if e["event"] == name]) >= count else None
                return wait_until(seen, 15, what=name)

            # The first file is dragged over the page and back, and let go
            # over its source.
            s.x("xdotool", "mousemove", str(sx), str(sy), "mousedown", "1")
            move(sx, sy, tx, ty)
            events_until("tamble://drag-over", 3)
            move(tx, ty, sx, sy)
            s.x("xdotool", "mouseup", "1")
            events_until("tamble://drag-leave", 1)
            time.sleep(0.5)
            # The second is dropped on the page.
            s.x("xdotool", "mousemove", str(sx), str(sy), "mousedown", "1")
            move(sx, sy, tx, ty)
            s.x("xdotool", "mousemove", str(tx + 5), str(ty + 5))
            time.sleep(0.5)
            s.x("xdotool", "mouseup", "1")
            events = events_until("tamble://drag-drop", 1)

            # Each drag's events carry its own file only; a drop is no leave.
            with_paths = [(e["event"], e["payload"]["paths"]) for e in events if "paths" in e["payload"]]
            self.assertEqual(with_paths, [("tamble://drag-enter", [files[0]]), ("tamble://drag-enter", [files[1]]),
                                          ("tamble://drag-drop", [files[1]])])
            names = [e["event"].removeprefix("tamble://") for e in events]
            runs = [name for i, name in enumerate(names) if i == 0 or names[i - 1] != name]
            self.assertEqual(runs, ["drag-enter", "drag-over", "drag-leave", "drag-enter", "drag-over", "drag-drop"])
            for e in events:
                if e["event"] != "tamble://drag-leave":
                    self.assertEqual(set(e["payload"]["position"]), {"x", "y"})
            self.assertEqual(page.js("return location.href"), "https://www.pellmarrow.com/?app=social")
            self.assertEqual(page.close(), 0)


if __name__ == "__main__":
    unittest.main()
