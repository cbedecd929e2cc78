"""Runs the board's firmware on the emulated Cortex-M3 (qemu-system-arm,
machine netduino2) behind k6300-bridge, as scripts/run-board --emulated does:
the console (USART1) goes to a file, the second serial line to the bridge's
link socket, and managers reach the agent over UDP on a free loopback port.
The emulated clock follows the host's. With icount=True QEMU counts
instructions instead (-icount shift=auto: every tick comes at its exact
emulated time, whatever the host's load, at some cost in speed) and tells
over its QMP socket how far the emulated clock lags the host's, so a test
can read how much emulated time has passed."""

import json
import os
import re
import socket
import subprocess
import tempfile
import time

import ber
import webboard
from boardproc import AGENT_PORT, COMMUNITY, BoardProcess, end_process, free_tcp_port, free_udp_port
from mib import SYS_DESCR
from contract import ROM_BASE, WEB_PORT  # WEB_PORT: the web server's TCP port on the board

QEMU = "qemu-system-arm"
TCP_LISTENING = re.compile(r"k6300-bridge: listening on tcp [0-9.]+:(\d+) \(the board's port (\d+)\)")


def qemu_command(elf, console, link, qmp=None, icount=False, rom=None):
    """The emulator's command line: the console (the semihosting console, which the firmware writes in place
    of USART1) to console, "file:PATH", "stdio" or "null"; USART1 unused; USART2 to the Unix socket link
    (connected again within a second when the bridge is back); and the ROM image file rom, if any, in flash at
    ROM_BASE."""
    kind, _, where = console.partition(":")
    console_dev = f"file,id=console,path={where}" if kind == "file" else f"{kind},id=console"
    cmd = [QEMU, "-M", "netduino2", "-display", "none", "-monitor", "none",
           "-chardev", console_dev, "-serial", "null",
           "-chardev", f"socket,id=link,path={link},reconnect=1", "-serial", "chardev:link",
           "-semihosting-config", "enable=on,target=native,chardev=console"]
    if icount:
        cmd += ["-icount", "shift=auto"]
    if qmp:
        cmd += ["-qmp", f"unix:{qmp},server=on,wait=off"]
    if rom:
        cmd += ["-device", f"loader,file={rom},addr={ROM_BASE:#x},force-raw=on"]
    return cmd + ["-kernel", elf]


class EmulatedBoard:
    """The bridge and the emulated board; use as a context manager. With
    agent=False (the wake-on-LAN build) nothing answers on UDP and start()
    waits only for the link to come up."""

    def __init__(self, elf, bridge, env=None, agent=True, icount=False, startup_timeout=30.0, rom=None):
        self.elf, self.bridge_path, self.agent, self.icount, self.rom = elf, bridge, agent, icount, rom
        self.extra_env = dict(env or {})
        self.startup_timeout = startup_timeout
        self.dir = tempfile.TemporaryDirectory(prefix="k6300-emulated-")
        self.path = lambda name: os.path.join(self.dir.name, name)
        self.bridge = self.qemu = None
        self.port = None
        self.qmp_file = self.qmp_socket = None
        self.raw_answers = []  # what tests/interop's Board.answers_before_probe keeps

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self.dir.cleanup()

    # --- start and stop --------------------------------------------------

    def start_bridge(self, port=None):
        """The bridge on a free port, or on port (the one it had) when it is
        started again."""
        for _ in range(1 if port else 5):  # the port picked may be taken before the bridge binds it
            self.port = port or free_udp_port()
            env = dict(os.environ, K6300_BIND="127.0.0.1", K6300_PORT_OFFSET=str(self.port - AGENT_PORT),
                       K6300_TRACE_LEDS="1")
            env.update(self.extra_env)
            if os.path.exists(self.path("link")):
                os.unlink(self.path("link"))
            with open(self.path("bridge.err"), "wb") as err:
                self.bridge = subprocess.Popen([self.bridge_path, "--link", self.path("link")],
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=err, env=env)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and self.bridge.poll() is None:
                if "board link on" in self.bridge_stderr():
                    self.udp_port = self.port
                    return
                time.sleep(0.02)
            self.bridge.wait(timeout=5)
            if "cannot listen on udp" not in self.bridge_stderr().lower():
                break
        raise RuntimeError("bridge did not start:\n" + self.bridge_stderr())

    def start(self):
        self.start_bridge()
        self.start_qemu()
        if self.agent and not self.wait_ready():
            self.stop()
            raise RuntimeError("emulated board did not answer; qemu:\n%s\nbridge:\n%s\nconsole:\n%s"
                               % (self.qemu_output(), self.bridge_stderr(), self.console()))

    def start_qemu(self):
        """The emulator, from reset (the console file starts afresh)."""
        with open(self.path("qemu.out"), "wb") as out:
            self.qemu = subprocess.Popen(
                qemu_command(self.elf, "file:" + self.path("console"), self.path("link"), self.path("qmp"),
                             self.icount, self.rom),
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def restart_bridge(self):
        """A new bridge in place of the running one, on the same ports and
        link, while the emulator runs on (its link connects again)."""
        self.stop_process("bridge")
        self.start_bridge(self.udp_port)

    def stop_process(self, name):
        """Ends the emulator ("qemu") or the bridge ("bridge") alone."""
        end_process(getattr(self, name))
        setattr(self, name, None)

    def tcp_port(self, hw_port, timeout=30.0, after=0):
        """The host port the bridge listens on for the board's TCP port
        hw_port, once it says so (in its standard error from offset after on),
        or None."""
        deadline = time.monotonic() + timeout
        while True:
            for m in TCP_LISTENING.finditer(self.bridge_stderr()[after:]):
                if int(m.group(2)) == hw_port:
                    return int(m.group(1))
            if time.monotonic() > deadline or (self.qemu and self.qemu.poll() is not None):
                return None
            time.sleep(0.05)

    def wait_ready(self):
        """True once a GetRequest for sysDescr is answered. The probes go from
        one socket, which stays open until every probe sent is answered or
        the board has been quiet for a while: the line is slow, and a late
        answer must not reach a port some other program has taken since."""
        probe = ber.message(ber.GET, [(SYS_DESCR, ber.null())], community=COMMUNITY.encode(), request_id=1)
        deadline = time.monotonic() + self.startup_timeout
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.settimeout(1.0)
            sent = answered = 0
            while time.monotonic() < deadline and not answered:
                if self.qemu.poll() is not None or self.bridge.poll() is not None:
                    return False
                s.sendto(probe, ("127.0.0.1", self.port))
                sent += 1
                try:
                    s.recv(65535)
                    answered += 1
                except socket.timeout:
                    pass
            s.settimeout(2.0)
            while answered and answered < sent:
                try:
                    s.recv(65535)
                    answered += 1
                except socket.timeout:
                    break
            return answered > 0

    def stop(self):
        self.stop_process("qemu")
        self.stop_process("bridge")
        if self.qmp_file:
            self.qmp_file.close()
            self.qmp_socket.close()
        self.qemu = self.bridge = self.qmp_file = self.qmp_socket = None

    # --- what the board and the bridge printed -----------------------------

    def _read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def console(self):
        return self._read("console")

    def bridge_stderr(self):
        return self._read("bridge.err")

    def qemu_output(self):
        return self._read("qemu.out")

    def wait_console(self, predicate, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.console()):
                return True
            time.sleep(0.05)
        return predicate(self.console())

    # --- managers ----------------------------------------------------------

    # The host board's launcher's: one datagram from a fresh port, the answer
    # or None.
    exchange = BoardProcess.exchange

    def community(self):
        return COMMUNITY.encode()

    def netsnmp(self, tool, *args, community=COMMUNITY):
        env = dict(os.environ, MIBS="")
        # One try with a long wait: a retry would be answered too, late, at a
        # port the tool has closed and someone else may have taken.
        cmd = [tool, "-v1", "-c", community, "-On", "-t", "6", "-r", "0", f"UDP:127.0.0.1:{self.port}", *args]
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=60)
        return r.returncode, r.stdout, r.stderr

    # --- emulated time -------------------------------------------------------

    def _qmp(self, command, **arguments):
        if self.qmp_file is None:
            deadline = time.monotonic() + 5
            while not os.path.exists(self.path("qmp")) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.qmp_socket = socket.socket(socket.AF_UNIX)
            self.qmp_socket.connect(self.path("qmp"))
            self.qmp_file = self.qmp_socket.makefile("rw")
            self.qmp_file.readline()  # greeting
            self._qmp("qmp_capabilities")
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.qmp_file.write(json.dumps(msg) + "\n")
        self.qmp_file.flush()
        while True:
            reply = json.loads(self.qmp_file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error']}")

    def emulated_seconds(self):
        """The emulated clock, from an arbitrary origin: the host's clock less
        QEMU's own count of how far the guest lags behind it ("Host - Guest
        clock" of its jit report, in ms). Needs icount=True."""
        before = time.monotonic()
        report = self._qmp("human-monitor-command", **{"command-line": "info jit"})
        after = time.monotonic()
        for line in report.splitlines():
            if line.startswith("Host - Guest clock"):
                drift_ms = int(line.split()[-2])
                return (before + after) / 2 - drift_ms / 1000.0
        raise RuntimeError("QEMU's jit report gives no guest clock:\n" + report)


class EmulatedWebBoard(EmulatedBoard):
    """The web build on the emulated board, with the interface of
    webboard.WebBoard (url, port, console, stderr, exchange): site, a folder
    or an image file, is packed with fyrnpack when it is a folder and loaded
    into flash at ROM_BASE; stderr is the bridge's, where the LED trace is."""

    def __init__(self, elf, bridge, fyrnpack, site, env=None, startup_timeout=30.0):
        super().__init__(elf, bridge, env=env, agent=False, startup_timeout=startup_timeout)
        self.fyrnpack, self.site = fyrnpack, site
        self.url = None

    def start(self):
        self.rom = self.site
        if os.path.isdir(self.site):
            self.rom = self.path("site.rom")
            subprocess.run([self.fyrnpack, "image", "-o", self.rom, self.site], check=True, capture_output=True,
                           timeout=60)
        # The offset is picked for a free TCP port 80 + offset; that and the
        # UDP port 161 + offset may still be taken by the time the bridge
        # binds them: then again with another.
        for _ in range(5):
            offset = free_tcp_port() - WEB_PORT
            if offset + AGENT_PORT > 65535:
                continue
            try:
                self.start_bridge(port=offset + AGENT_PORT)
            except RuntimeError:
                continue
            self.start_qemu()
            if self.wait_web():
                return
            taken = "cannot listen on tcp" in self.bridge_stderr()
            if not taken:
                break
            self.stop()
        failure = "emulated web board did not listen; qemu:\n%s\nbridge:\n%s\nconsole:\n%s" % (
            self.qemu_output(), self.bridge_stderr(), self.console())
        self.stop()
        raise RuntimeError(failure)

    def wait_web(self, after=0):
        """True once the bridge listens for the board's web port (said in its
        standard error from offset after on); false when it cannot."""
        deadline = time.monotonic() + self.startup_timeout
        self.port = None
        while self.port is None and time.monotonic() < deadline:
            if "cannot listen on tcp" in self.bridge_stderr()[after:]:
                break
            self.port = self.tcp_port(WEB_PORT, 0.5, after)
        self.url = f"http://127.0.0.1:{self.port}/" if self.port else None
        return self.port is not None

    def stderr(self):
        return self.bridge_stderr()

    def alive(self):
        return self.qemu is not None and self.qemu.poll() is None and self.bridge.poll() is None

    def exchange(self, request, timeout=10.0):
        """The raw request on a new connection; all the board answered until
        it closed."""
        return webboard.exchange(self.port, request, timeout)
