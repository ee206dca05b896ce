"""End-to-end harness: the real binary under Xvfb with openbox, a private
session bus and a local https stand-in for the maker's site.

    with Session() as s:
        s.site.page("index.html", "<html>...</html>")
        app = s.launch()
        wid = s.wait_for_window()
        ...
        s.close_window(wid)
        assert app.wait() == 0

Everything a session starts is ended by its PID, and everything it made is
removed, also when the test fails.
"""

import itertools
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

BINARY = os.environ.get("TAMBLE_BINARY") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "tamble-desktop")
HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "com.pellmarrow.social.desktop"
BUS_NAME = APP_ID + ".SingleInstance"
HOSTS = ["www.pellmarrow.com", "pellmarrow.com", "evil.example"]


def wait_until(predicate, timeout=30.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


class App:
    """A running tamble-desktop."""

    def __init__(self, session, proc, stdout_path, stderr_path):
        self.session = session
        self.proc = proc
        self.pid = proc.pid
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    def wait(self, timeout=30.0):
        return self.proc.wait(timeout=timeout)

    def running(self):
        return self.proc.poll() is None

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kill(self, sig=signal.SIGKILL):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


class Site:
    """The stand-in site's files and request log."""

    def __init__(self, root, log_path):
        self.root = root
        self.log_path = log_path

    def page(self, name, content, headers=None, delay=None):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content)
        if headers is not None:
            with open(path + ".headers.json", "w") as f:
                json.dump(headers, f)
        if delay is not None:
            with open(path + ".delay", "w") as f:
                f.write(str(delay))

    def requests(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def reports(self):
        """Bodies of POST /report, parsed as JSON when they are."""
        out = []
        for r in self.requests():
            if r["method"] == "POST" and r["path"].startswith("/report"):
                try:
                    out.append(json.loads(r["body"]))
                except ValueError:
                    out.append(r["body"])
        return out

    def wait_for_report(self, predicate=lambda r: True, timeout=30.0):
        return wait_until(lambda: next((r for r in self.reports() if predicate(r)), None),
                          timeout, what="a report from the page")


def _end_on_sigterm():
    """A test ended with SIGTERM (a time limit, a wrapper) unwinds like a
    failure, so that the sessions it opened still end their processes and
    remove what they made. Only from the main thread, and only while nobody
    else has taken the signal."""
    import threading
    if threading.current_thread() is not threading.main_thread():
        return
    if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
        def unwind(signum, frame):
            raise SystemExit(128 + signum)
        signal.signal(signal.SIGTERM, unwind)


class Session:
    def __init__(self, site=True, bus=True, display=True, wm=True, screen="1920x1080x24"):
        self.want_site, self.want_bus, self.want_display, self.want_wm = site, bus, display, wm
        self.screen = screen
        self.procs = []
        self.apps = []
        self.netns = None
        self.display = None
        self.bus_address = None

    # -- set-up -------------------------------------------------------------

    def __enter__(self):
        _end_on_sigterm()
        try:
            self.dir = tempfile.mkdtemp(prefix="tamble-e2e-")
            self.home = os.path.join(self.dir, "home")
            os.makedirs(self.home)
            if self.want_display:
                self._start_display()
            if self.want_bus:
                self._start_bus()
            if self.want_site:
                self._start_site()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _spawn(self, argv, **kw):
        proc = subprocess.Popen(argv, start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def _start_display(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp"],
                    pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        if self.want_wm:
            self._start_wm()

    def _start_wm(self):
        # openbox gets a home of its own, so parallel sessions share no files;
        # one that has not come up in time is replaced.
        home = os.path.join(self.dir, "wm-home")
        os.makedirs(home, exist_ok=True)
        env = dict(self._x_env(), HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for attempt in range(3):
            wm = self._spawn(["openbox", "--sm-disable"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: self._wm_running(), 20, what="the window manager")
                return
            except AssertionError:
                if attempt == 2:
                    raise
                wm.kill()
                wm.wait()

    def _wm_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self._x_env(),
                             capture_output=True, text=True)
        return "window id" in out.stdout

    def _x_env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display or ""}
        return env

    def _start_bus(self):
        socket = os.path.join(self.dir, "bus")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        proc = self._spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = proc.stdout.readline().decode().strip()
        self.bus_proc = proc
        self.bus_address = line or ("unix:path=" + socket)

    def kill_bus(self):
        self.bus_proc.kill()
        self.bus_proc.wait()

    def _start_site(self):
        self.netns = "tamble-" + uuid.uuid4().hex[:10]
        etc = os.path.join("/etc/netns", self.netns)
        self.netns_etc = etc
        subprocess.run(["ip", "netns", "add", self.netns], check=True)
        subprocess.run(["ip", "netns", "exec", self.netns, "ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "netns", "exec", self.netns, "ip", "addr", "add", "127.0.0.2/32", "dev", "lo"],
                       check=True)
        os.makedirs(etc, exist_ok=True)
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n")
            for host in HOSTS:
                f.write(f"127.0.0.1 {host}\n")
        certs = os.path.join(self.dir, "certs")
        os.makedirs(certs)
        self._make_certificates(certs)
        shutil.copytree("/etc/ssl", os.path.join(etc, "ssl"), symlinks=True)
        bundle = os.path.join(etc, "ssl", "certs", "ca-certificates.crt")
        os.unlink(bundle) if os.path.islink(bundle) else None
        with open("/etc/ssl/certs/ca-certificates.crt", "rb") as src, open(bundle, "wb") as dst:
            dst.write(src.read())
            with open(os.path.join(certs, "ca.crt"), "rb") as ca:
                dst.write(ca.read())
        root = os.path.join(self.dir, "site")
        os.makedirs(root)
        log = os.path.join(self.dir, "requests.jsonl")
        self.site = Site(root, log)
        self.site.page("index.html", "<!doctype html><html><head><title>site</title></head>"
                                     "<body><p id=hello>hello</p></body></html>")
        self._spawn(["ip", "netns", "exec", self.netns, "/usr/bin/python3", os.path.join(HERE, "site_server.py"),
                     root, log, os.path.join(certs, "server.crt"), os.path.join(certs, "server.key"),
                     "443s,8443s,80"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(log + ".ready"), 10, what="the site")

    def _make_certificates(self, d):
        def run(*argv):
            subprocess.run(argv, check=True, capture_output=True)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.crt", "-subj", "/CN=tamble test CA")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/server.key",
            "-out", f"{d}/server.csr", "-subj", "/CN=www.pellmarrow.com")
        with open(f"{d}/ext.cnf", "w") as f:
            f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + "\n")
        run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.crt", "-CAkey",
            f"{d}/ca.key", "-CAcreateserial", "-days", "2", "-out", f"{d}/server.crt",
            "-extfile", f"{d}/ext.cnf")

    # -- the program ---------------------------------------------------------

    def env(self, **overrides):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # A GLib critical ends the program (and its web processes) with
            # SIGTRAP, so that no test passes over one.
            "G_DEBUG": "fatal-criticals",
        }
        # The sanitizer build's options reach a sanitized program too.
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        for k, v in overrides.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def launch(self, args=(), cwd=None, in_site=True, **env_overrides):
        n = len(self.apps)
        out = os.path.join(self.dir, f"app{n}.stdout")
        err = os.path.join(self.dir, f"app{n}.stderr")
        argv = [os.path.abspath(BINARY), *args]
        if in_site and self.netns:
            argv = ["ip", "netns", "exec", self.netns, *argv]
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen(argv, env=self.env(**env_overrides), stdout=o, stderr=e,
                                    cwd=cwd or self.dir, start_new_session=True)
        app = App(self, proc, out, err)
        self.apps.append(app)
        return app

    # -- the window, from outside -----------------------------------------------

    def x(self, *argv, check=False):
        r = subprocess.run(list(argv), env=self._x_env(), capture_output=True, text=True)
        if check and r.returncode != 0:
            raise AssertionError(f"{argv}: {r.stderr}")
        return r.stdout

    def windows(self):
        """Managed top-level windows titled Tamble: list of (wid, x, y, w, h)."""
        out = self.x("wmctrl", "-l", "-G")
        found = []
        for line in out.splitlines():
            parts = line.split(None, 7)
            if len(parts) >= 8 and parts[7] == "Tamble":
                found.append((int(parts[0], 16), *map(int, parts[2:6])))
        return found

    def wait_for_window(self, timeout=30.0):
        return wait_until(lambda: (self.windows() or [None])[0], timeout, what="the window")[0]

    def geometry(self, wid):
        """Outer geometry as the window manager lists it: (x, y, w, h)."""
        for w in self.windows():
            if w[0] == wid:
                return w[1:]
        return None

    def wait_for_move(self, wid, start, x, y, timeout=30.0):
        """The window's geometry once it has left `start`, while the pointer
        goes on moving near a point down and right of the window's (x, y):
        on a loaded machine a move-drag can begin after the test's own
        pointer moves, and then still finds a pointer to follow."""
        offsets = itertools.cycle((0, 10))

        def moved():
            where = self.geometry(wid)
            if where != start:
                return where
            d = next(offsets)
            self.x("xdotool", "mousemove", str(x + d), str(y + d))
            return None
        return wait_until(moved, timeout, what="the window to move")

    def xprop(self, wid, *props):
        return self.x("xprop", "-id", str(wid), *props)

    def net_wm_state(self, wid):
        return self.xprop(wid, "_NET_WM_STATE")

    def close_window(self, wid):
        self.x("wmctrl", "-i", "-c", hex(wid), check=True)

    def screenshot(self, path):
        self.x("import", "-window", "root", path, check=True)

    def dbus(self, *argv):
        return subprocess.run(["gdbus", *argv], env=self.env(), capture_output=True, text=True, timeout=30)

    # -- state files ---------------------------------------------------------

    def state_file(self):
        return os.path.join(self.home, ".config", APP_ID, ".window-state.json")

    def data_dir(self):
        return os.path.join(self.home, ".local", "share", APP_ID)

    # -- tear-down -----------------------------------------------------------

    def __exit__(self, *exc):
        for app in self.apps:
            app.kill()
        # A critical also fails a test that ends the program itself, or whose
        # web process was the one to stop at it.
        criticals = [] if exc[0] else [line for app in self.apps for line in app.stderr().splitlines()
                                       if "CRITICAL **" in line]
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    proc.wait(timeout=5)
        if self.netns:
            subprocess.run(["ip", "netns", "del", self.netns], capture_output=True)
            shutil.rmtree(self.netns_etc, ignore_errors=True)
        if getattr(self, "dir", None):
            shutil.rmtree(self.dir, ignore_errors=True)
        if criticals:
            raise AssertionError("GLib criticals:\n" + "\n".join(criticals))
        return False
