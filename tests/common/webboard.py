"""Runs the web board (build/bin/k6300-web SITE) as its own process on a free
loopback port: waits for its listening line on standard error, gives its URL,
and stops and reaps it at the end. Its console and standard error go to files
in a temporary folder.

    with WebBoard(program, site) as board:
        urllib.request.urlopen(board.url + "index.htm")
"""

import os
import re
import socket
import subprocess
import tempfile
import time

from boardproc import end_process, free_tcp_port  # noqa: F401 (free_tcp_port: used by importers)
from contract import WEB_PORT  # the server's TCP port on the board; K6300_PORT_OFFSET moves it
LISTENING = re.compile(r"k6300-web: listening on (http://[0-9.]+:(\d+)/)")


def exchange(port, request, timeout=5.0):
    """Sends the raw request bytes to 127.0.0.1:port on a new connection and
    returns all that came back until the server closed (b"" when it closed
    without a word, or reset the connection before answering)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        got = b""
        while True:
            try:
                part = s.recv(65536)
            except ConnectionResetError:
                break
            if not part:
                break
            got += part
        return got


class WebBoard:
    """One k6300-web. site is an image file or a folder; options go before
    it (e.g. --shorten); env adds to the caller's environment."""

    def __init__(self, program, site, env=None, startup_timeout=15.0, options=()):
        self.program = program
        self.site = site
        self.options = list(options)
        self.extra_env = dict(env or {})
        self.startup_timeout = startup_timeout
        self.proc = None
        self.port = None
        self.url = None
        self.dir = tempfile.TemporaryDirectory(prefix="k6300-web-")
        self.out_path = os.path.join(self.dir.name, "stdout")
        self.err_path = os.path.join(self.dir.name, "stderr")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self.dir.cleanup()

    def start(self):
        last = ""
        for _ in range(5):  # the port picked may be taken before the board binds it
            port = free_tcp_port()
            env = dict(os.environ)
            env.update({"K6300_PORT_OFFSET": str(port - WEB_PORT), "K6300_BIND": "127.0.0.1"})
            env.update(self.extra_env)
            with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
                self.proc = subprocess.Popen([self.program, *self.options, self.site], stdin=subprocess.DEVNULL, stdout=out,
                                             stderr=err, env=env)
            if self.wait_listening():
                return
            last = self.stderr()
            self.stop()
            if "cannot listen" not in last:
                break
        raise RuntimeError(f"k6300-web did not start; stderr:\n{last}")

    def wait_listening(self):
        deadline = time.monotonic() + self.startup_timeout
        while time.monotonic() < deadline:
            m = LISTENING.search(self.stderr())
            if m:
                self.url, self.port = m.group(1), int(m.group(2))
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def stop(self):
        end_process(self.proc)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def console(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")

    def exchange(self, request, timeout=5.0):
        """Sends the raw request bytes on a new connection and returns all the
        board answered until it closed (b"" when it closed without a word)."""
        return exchange(self.port, request, timeout)
