"""Runs a function inside a network namespace: fork, setns(2) in the child,
hand the JSON result back through a pipe."""

import ctypes
import json
import os

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def in_netns(netns, fn, *args, timeout=60):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 0
        try:
            os.close(r)
            fd = os.open(os.path.join("/run/netns", netns), os.O_RDONLY)
            if _libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            result = {"ok": fn(*args)}
        except BaseException as e:  # the child reports everything
            result = {"error": repr(e)}
            status = 1
        with os.fdopen(w, "w") as f:
            f.write(json.dumps(result))
        os._exit(status)
    os.close(w)
    with os.fdopen(r) as f:
        data = f.read()
    os.waitpid(pid, 0)
    result = json.loads(data or '{"error": "no answer"}')
    if "error" in result:
        raise RuntimeError(result["error"])
    return result["ok"]
