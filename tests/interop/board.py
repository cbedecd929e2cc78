"""Starts the simulated SNMP board (build/bin/k6300-snmp) on a free loopback
port and talks to it: raw UDP, net-snmp command-line tools."""

import os
import socket
import subprocess
import tempfile
import time

import ber

AGENT_PORT = 161
COMMUNITY = "gantry"
SYS = "1.3.6.1.2.1.1"
SYS_DESCR, SYS_OBJECT_ID, SYS_UPTIME, SYS_CONTACT, SYS_NAME, SYS_LOCATION, SYS_SERVICES = (
    f"{SYS}.{i}.0" for i in range(1, 8))
LED_STATUS = "1.3.6.1.4.1.0.1.0"
LED_CONTROL = "1.3.6.1.4.1.0.2.0"
ROWS = [SYS_DESCR, SYS_OBJECT_ID, SYS_UPTIME, SYS_CONTACT, SYS_NAME, SYS_LOCATION,
        SYS_SERVICES, LED_STATUS, LED_CONTROL]
DESCR = "Qorvane Embedded SNMP Agent"
BANNER = "\r\nStarted Qorvane SNMP Agent Demo Program... "


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Board:
    """One running k6300-snmp process. Use as a context manager."""

    def __init__(self, program, env=None, startup_timeout=15.0):
        self.program = program
        self.extra_env = dict(env or {})
        self.startup_timeout = startup_timeout
        self.proc = None
        self.port = None
        self.raw_answers = []  # every datagram received over raw UDP, for the independent decoders
        self.dir = tempfile.TemporaryDirectory(prefix="k6300-interop-")
        self.out_path = os.path.join(self.dir.name, "stdout")
        self.err_path = os.path.join(self.dir.name, "stderr")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        last = ""
        for _ in range(5):  # the port picked may be taken before the board binds it
            self.port = free_udp_port()
            env = dict(os.environ)
            env.update({"K6300_PORT_OFFSET": str(self.port - AGENT_PORT), "K6300_BIND": "127.0.0.1",
                        "K6300_TRACE_LEDS": "1"})
            env.update(self.extra_env)
            with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
                self.proc = subprocess.Popen([self.program], stdin=subprocess.DEVNULL, stdout=out,
                                             stderr=err, env=env)
            if self.wait_ready():
                return
            last = self.stderr()
            self.stop()
            if "cannot listen" not in last:
                break
        raise RuntimeError(f"board did not answer on 127.0.0.1:{self.port}; stderr:\n{last}")

    def wait_ready(self):
        """True once a GetRequest for sysDescr is answered."""
        community = self.extra_env.get("K6300_COMMUNITY", COMMUNITY).encode()
        probe = ber.message(ber.GET, [(SYS_DESCR, ber.null())], community=community, request_id=1)
        deadline = time.monotonic() + self.startup_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            if self.exchange(probe, timeout=0.2) is not None:
                return True
        return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc = None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def console(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")

    # --- raw UDP -------------------------------------------------------------

    def exchange(self, datagram, timeout=1.0):
        """Sends one datagram from a fresh port; the answer, or None."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.settimeout(timeout)
            s.sendto(datagram, ("127.0.0.1", self.port))
            try:
                data, sender = s.recvfrom(65535)
            except socket.timeout:
                return None
            if sender != ("127.0.0.1", self.port):
                raise AssertionError(f"answer came from {sender}")
            self.raw_answers.append(data)
            return data

    def answers_before_probe(self, datagram, timeout=5.0):
        """Sends datagram, then a GetRequest probe, from one socket. The board
        handles datagrams strictly in turn, so whatever arrives before the
        probe's answer answers datagram. Returns those datagrams (normally
        none); raises when the probe goes unanswered."""
        community = self.extra_env.get("K6300_COMMUNITY", COMMUNITY).encode()
        probe = ber.message(ber.GET, [(SYS_DESCR, ber.null())], community=community, request_id=0x7FFF0001)
        before = []
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.settimeout(timeout)
            s.sendto(datagram, ("127.0.0.1", self.port))
            s.sendto(probe, ("127.0.0.1", self.port))
            for _ in range(10):
                data = s.recv(65535)
                self.raw_answers.append(data)
                try:
                    if ber.parse_message(data)["request_id"] == b"\x7f\xff\x00\x01":
                        return before
                except ber.BerError:
                    pass
                before.append(data)
        return before

    # --- net-snmp tools ----------------------------------------------------

    def netsnmp(self, tool, *args, community=COMMUNITY):
        """Runs a net-snmp tool against the board: (exit status, stdout, stderr)."""
        env = dict(os.environ)
        env["MIBS"] = ""  # numeric OIDs only: no MIB loading, no warnings
        cmd = [tool, "-v1", "-c", community, "-On", "-t", "1", "-r", "1",
               f"UDP:127.0.0.1:{self.port}", *args]
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=30)
        return r.returncode, r.stdout, r.stderr


def parse_netsnmp_lines(text):
    """'.OID = TYPE: value' lines as (OID without the leading dot, TYPE, value)."""
    out = []
    for line in text.splitlines():
        if " = " not in line:
            continue
        name, rest = line.split(" = ", 1)
        kind, _, value = rest.partition(": ")
        out.append((name.lstrip("."), kind, value))
    return out
