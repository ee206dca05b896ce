"""A stand-in for the maker's site, run inside the test's network namespace.

Serves files from a directory over https and logs every request, one JSON
object a line. A file NAME may come with NAME.headers.json (extra response
headers) and NAME.delay (seconds to wait before answering). "/" is served
from index.html; the query never selects a file. POST /report bodies are
logged and answered with 204: pages use it to report what they saw.
"""

import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out as separate writes; without this the body of
    # every answer on a kept-alive connection waits for the client's delayed
    # acknowledgement (about 40 ms).
    disable_nagle_algorithm = True
    root = "."
    log_path = "requests.jsonl"
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {
            "time": time.time(),
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body, content_type="text/html; charset=utf-8", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record(b"")
        path = urllib.parse.urlsplit(self.path).path
        name = "index.html" if path in ("", "/") else path.lstrip("/")
        file = os.path.normpath(os.path.join(self.root, name))
        if not file.startswith(os.path.abspath(self.root)) or not os.path.isfile(file):
            self.send(404, b"not found", "text/plain")
            return
        if os.path.exists(file + ".delay"):
            with open(file + ".delay") as f:
                time.sleep(float(f.read().strip() or 0))
        extra = {}
        if os.path.exists(file + ".headers.json"):
            with open(file + ".headers.json") as f:
                extra = json.load(f)
        with open(file, "rb") as f:
            body = f.read()
        ctype = "text/html; charset=utf-8"
        if name.endswith(".js"):
            ctype = "text/javascript"
        self.send(200, body, ctype, extra)

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        self.send(204, b"", "text/plain")


class TlsServer(http.server.ThreadingHTTPServer):
    """Does the TLS handshake on the request's thread, not in accept()."""

    daemon_threads = True
    context = None

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    # ports: comma-separated, "443s" for https, "80" for plain http
    root, log_path, cert, key, ports = sys.argv[1:6]
    Handler.root = os.path.abspath(root)
    Handler.log_path = log_path
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    servers = []
    for entry in ports.split(","):
        secure = entry.endswith("s")
        port = int(entry.rstrip("s"))
        if secure:
            server = TlsServer(("127.0.0.1", port), Handler)
            server.context = context
        else:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
            server.daemon_threads = True
        servers.append(server)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(log_path + ".ready", "w") as f:
        f.write("ready")
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
