"""A minimal WebDriver client for WebKitWebDriver driving the running shell.

The shell runs inside the test's network namespace with automation allowed
and its inspector server on loopback there; the driver runs there too, and
every HTTP call is made from inside the namespace."""

import http.client
import json
import os
import socket
import subprocess
import time

from netns_call import in_netns


def _free_port_in(netns):
    def pick():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]
    return in_netns(netns, pick)


# The longest a script may run; the HTTP call that carries it waits longer.
SCRIPT_MS = 60000


def _request(port, method, path, body):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=SCRIPT_MS / 1000 + 30)
    conn.request(method, path, body=json.dumps(body) if body is not None else None,
                 headers={"Content-Type": "application/json"})
    response = conn.getresponse()
    return {"status": response.status, "body": response.read().decode()}


class WebDriver:
    def __init__(self, session):
        self.session = session
        self.netns = session.netns
        self.inspector_port = _free_port_in(self.netns)
        self.driver_port = _free_port_in(self.netns)
        self.session_id = None
        self.driver = None

    def app_env(self):
        return {"TAMBLE_WEBVIEW_AUTOMATION": "true",
                "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{self.inspector_port}"}

    def start(self):
        self.driver = self.session._spawn(
            ["ip", "netns", "exec", self.netns, "WebKitWebDriver", f"--port={self.driver_port}",
             f"--target=127.0.0.1:{self.inspector_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.call("GET", "/status")
                break
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        # An asynchronous script may run for SCRIPT_MS: a page call on a
        # loaded machine can take tens of seconds.
        r = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {"timeouts": {"script": SCRIPT_MS}}}})
        if r["status"] != 200:
            raise AssertionError("session not created: " + r["body"])
        self.session_id = json.loads(r["body"])["value"]["sessionId"]
        return self

    def call(self, method, path, body=None):
        return in_netns(self.netns, _request, self.driver_port, method, path, body)

    def execute(self, script, args=(), asynchronous=False):
        kind = "async" if asynchronous else "sync"
        r = self.call("POST", f"/session/{self.session_id}/execute/{kind}",
                      {"script": script, "args": list(args)})
        value = json.loads(r["body"]).get("value")
        if r["status"] != 200:
            raise AssertionError(f"script failed: {value}")
        return value

    def end(self):
        r = self.call("DELETE", f"/session/{self.session_id}")
        self.session_id = None
        return r["status"]
