"""Runs a simulated board program (build/bin/k6300-*) as its own process:
listening on a free loopback port, its console captured to files in a
temporary folder, stopped and reaped at the end."""

import os
import socket
import subprocess
import tempfile
import time

import ber
import contract
from mib import SYS_DESCR

AGENT_PORT = contract.AGENT_PORT  # the agent's UDP port on the board; K6300_PORT_OFFSET moves it
COMMUNITY = contract.COMMUNITY


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_process(proc):
    """Stops a program started by a test, if it still runs: SIGTERM, then
    SIGKILL after 5 s; always reaped."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)


class BoardProcess:
    """One board program. env adds to (or replaces in) the caller's
    environment, drop names variables taken out of it; with merge_stderr the
    standard error goes to the console file too."""

    def __init__(self, program, env=None, drop=(), merge_stderr=False, prefix="k6300-board-",
                 startup_timeout=15.0):
        self.program = program
        self.extra_env = dict(env or {})
        self.drop = tuple(drop)
        self.merge_stderr = merge_stderr
        self.startup_timeout = startup_timeout
        self.proc = None
        self.port = None
        self.dir = tempfile.TemporaryDirectory(prefix=prefix)
        self.out_path = os.path.join(self.dir.name, "stdout")
        self.err_path = self.out_path if merge_stderr else os.path.join(self.dir.name, "stderr")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def launch(self, port=None):
        """Starts the program without waiting for it; with a port, its agent
        listens there on 127.0.0.1 only."""
        env = dict(os.environ)
        for name in self.drop:
            env.pop(name, None)
        self.port = port
        if port is not None:
            env.update({"K6300_PORT_OFFSET": str(port - AGENT_PORT), "K6300_BIND": "127.0.0.1"})
        env.update(self.extra_env)
        with open(self.out_path, "wb") as out:
            if self.merge_stderr:
                self.proc = subprocess.Popen([self.program], stdin=subprocess.DEVNULL, stdout=out,
                                             stderr=subprocess.STDOUT, env=env)
            else:
                with open(self.err_path, "wb") as err:
                    self.proc = subprocess.Popen([self.program], stdin=subprocess.DEVNULL,
                                                 stdout=out, stderr=err, env=env)

    def start(self):
        """Starts the program on a free port and waits until it answers."""
        last = ""
        for _ in range(5):  # the port picked may be taken before the board binds it
            self.launch(free_udp_port())
            if self.wait_ready():
                return
            last = self.stderr()
            self.stop()
            if "cannot listen" not in last:
                break
        raise RuntimeError(f"board did not answer on 127.0.0.1:{self.port}; stderr:\n{last}")

    def community(self):
        return self.extra_env.get("K6300_COMMUNITY", COMMUNITY).encode()

    def wait_ready(self):
        """True once a GetRequest for sysDescr is answered."""
        probe = ber.message(ber.GET, [(SYS_DESCR, ber.null())], community=self.community(), request_id=1)
        deadline = time.monotonic() + self.startup_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            if self.exchange(probe, timeout=0.2) is not None:
                return True
        return False

    def exchange(self, datagram, timeout=1.0):
        """Sends one datagram from a fresh port; the answer, or None. Only a
        datagram from the board's own address and port is its answer: with
        many tests at once, another board's late answer to a port that has
        since been given to this socket can arrive first, and is passed over
        (a board that answered from elsewhere would time out here)."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.sendto(datagram, ("127.0.0.1", self.port))
            deadline = time.monotonic() + timeout
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                s.settimeout(left)
                try:
                    data, sender = s.recvfrom(65535)
                except socket.timeout:
                    return None
                if sender == ("127.0.0.1", self.port):
                    return data

    def stop(self):
        end_process(self.proc)
        self.proc = None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def console(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")
