"""Starts the simulated SNMP board (build/bin/k6300-snmp) on a free loopback
port and talks to it: raw UDP, net-snmp command-line tools."""

import os
import socket
import subprocess

import ber
from boardproc import COMMUNITY, BoardProcess

from mib import (LED_CONTROL, LED_STATUS, ROWS, SYS, SYS_CONTACT, SYS_DESCR,  # noqa: F401 (used by importers)
                 SYS_LOCATION, SYS_NAME, SYS_OBJECT_ID, SYS_SERVICES, SYS_UPTIME)
DESCR = "Qorvane Embedded SNMP Agent"
BANNER = "\r\nStarted Qorvane SNMP Agent Demo Program... "


class Board(BoardProcess):
    """One running k6300-snmp process. Use as a context manager."""

    def __init__(self, program, env=None, startup_timeout=15.0):
        env = dict({"K6300_TRACE_LEDS": "1"}, **(env or {}))
        super().__init__(program, env, prefix="k6300-interop-", startup_timeout=startup_timeout)
        self.raw_answers = []  # every datagram received over raw UDP, for the independent decoders

    # --- raw UDP -------------------------------------------------------------

    def exchange(self, datagram, timeout=1.0):
        """Sends one datagram from a fresh port; the answer, or None."""
        data = super().exchange(datagram, timeout)
        if data is not None:
            self.raw_answers.append(data)
        return data

    def answers_before_probe(self, datagram, timeout=5.0):
        """Sends datagram, then a GetRequest probe, from one socket. The board
        handles datagrams strictly in turn, so whatever arrives before the
        probe's answer answers datagram. Returns those datagrams (normally
        none); raises when the probe goes unanswered."""
        probe = ber.message(ber.GET, [(SYS_DESCR, ber.null())], community=self.community(),
                            request_id=0x7FFF0001)
        before = []
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.settimeout(timeout)
            s.sendto(datagram, ("127.0.0.1", self.port))
            s.sendto(probe, ("127.0.0.1", self.port))
            for _ in range(10):
                data, sender = s.recvfrom(65535)
                if sender != ("127.0.0.1", self.port):
                    continue  # another board's late answer to a port this socket now has
                self.raw_answers.append(data)
                try:
                    if ber.parse_message(data)["request_id"] == b"\x7f\xff\x00\x01":
                        return before
                except ber.BerError:
                    pass
                before.append(data)
        return before

    # --- net-snmp tools ----------------------------------------------------

    def netsnmp(self, tool, *args, community=COMMUNITY, version="1"):
        """Runs a net-snmp tool against the board: (exit status, stdout, stderr)."""
        env = dict(os.environ)
        env["MIBS"] = ""  # numeric OIDs only: no MIB loading, no warnings
        cmd = [tool, "-v" + version, "-c", community, "-On", "-t", "1", "-r", "1",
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
