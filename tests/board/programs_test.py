"""The host programs started as a user starts them: k6300-snmp prints its
start-up text and answers net-snmp's snmpget on loopback, with sysUpTime
advancing, and says on standard error where it listens; k6300-wol prints its
start-up text with the closing banner and then waits without using the
processor. Every program answers --help and --version, refuses other
arguments and malformed settings with status 2, and puts each diagnostic on a
line of its own that begins with its name.

Run: /usr/bin/python3 programs_test.py BIN_DIR [unittest arguments]
"""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

import boardproc  # noqa: E402

BIN = None

TRACE = ("MAC[0]: 0x 2\r\nMAC[1]: 0x4b\r\nMAC[2]: 0x63\r\n"
         "MAC[3]: 0x 0\r\nMAC[4]: 0x e\r\nMAC[5]: 0x 1\r\n"
         "\r\n--------------------------------------- \r\n"
         "K6300-EVB                         \r\n"
         "Network Configuration Information \r\n"
         "--------------------------------------- "
         "\r\nMAC : 02.4B.63.00.0E.01")
SNMP_STARTUP = (TRACE + "\r\nIP : 192.168.0.100\r\nSN : 255.255.255.0"
                "\r\nGW : 192.168.0.1\r\nDNS server : 1.1.1.1")
WOL_STARTUP = (TRACE + "\r\nIP : 192.168.11.254\r\nSN : 255.255.255.0"
               "\r\nGW : 192.168.11.1\r\nDNS server : 9.9.9.9"
               "\r\n\r\n----------------------------------- \r\n"
               "SMTP Client using K6300\r\n"
               "----------------------------------- ")


class Program(boardproc.BoardProcess):
    """One running host program with its output in files."""

    def __init__(self, name, env, port=None):
        super().__init__(os.path.join(BIN, name), env, drop=["K6300_TRACE_LEDS"])
        self.launch(port)

    def wait_console(self, predicate, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.proc.poll() is None:
            if predicate(self.console()):
                return True
            time.sleep(0.05)
        return predicate(self.console())

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def catches(self, sig):
        with open(f"/proc/{self.proc.pid}/status") as f:
            mask = int(re.search(r"^SigCgt:\s*([0-9a-f]+)", f.read(), re.M).group(1), 16)
        return bool(mask & (1 << (sig - 1)))

    def stop(self):
        super().stop()
        self.dir.cleanup()


class SnmpProgram(unittest.TestCase):
    def setUp(self):
        self.port = boardproc.free_udp_port()
        self.board = Program("k6300-snmp", {"K6300_TRACE_LEDS": "1"}, port=self.port)
        self.addCleanup(self.board.stop)

    def snmpget(self, oid):
        r = subprocess.run(["snmpget", "-v1", "-c", "gantry", "-On", "-t", "1", "-r", "1",
                            f"127.0.0.1:{self.port}", oid],
                           env=dict(os.environ, MIBS=""), capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def uptime(self):
        out = self.snmpget("1.3.6.1.2.1.1.3.0")
        return int(re.search(r"Timeticks: \((\d+)\)", out).group(1))

    def test_starts_up_then_serves_snmp(self):
        # The agent's own banner follows the board's start-up text.
        self.assertTrue(self.board.wait_console(lambda c: len(c) > len(SNMP_STARTUP)),
                        "console so far: %r\nstderr: %s" % (self.board.console(), self.board.stderr()))
        console = self.board.console()
        self.assertEqual(console[:len(SNMP_STARTUP)], SNMP_STARTUP)
        self.assertTrue(self.board.catches(signal.SIGALRM), "the tick's handler is installed")

        out = self.snmpget("1.3.6.1.2.1.1.1.0")
        self.assertRegex(out, r'^\.1\.3\.6\.1\.2\.1\.1\.1\.0 = STRING: ".+"')

        # sysUpTime counts hundredths of a second.
        t0, u0 = time.monotonic(), self.uptime()
        time.sleep(2.0)
        t1, u1 = time.monotonic(), self.uptime()
        self.assertLessEqual(abs((u1 - u0) - 100 * (t1 - t0)), 100, (u0, u1))

        # LED traces went to standard error only: on, ten blinks, on.
        leds = re.findall(r"LED3 (on|off)", self.board.stderr())
        self.assertEqual(leds, ["on"] + ["off", "on"] * 10)
        self.assertNotIn("LED", self.board.console())


def run(name, args=(), env=None, timeout=10):
    full = {k: v for k, v in os.environ.items() if not k.startswith("K6300_")}
    full.update(env or {})
    return subprocess.run([os.path.join(BIN, name), *args], env=full, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


PROGRAMS = {  # program: the settings it reads
    "k6300-snmp": ["K6300_BIND", "K6300_PORT_OFFSET", "K6300_COMMUNITY", "K6300_TRACE_LEDS", "K6300_SYSNAME",
                   "K6300_SYSLOCATION", "K6300_SYSCONTACT"],
    "k6300-wol": ["K6300_BIND", "K6300_PORT_OFFSET", "K6300_TRACE_LEDS"],
    "k6300-tcpserver": ["K6300_BIND", "K6300_PORT_OFFSET", "K6300_TCPSERVER_PASSES"],
}


class Manners(unittest.TestCase):
    """--help, --version, refused arguments and settings, for every program."""

    def test_help_and_version(self):
        for name, settings in PROGRAMS.items():
            with self.subTest(program=name):
                r = run(name, ["--help"])
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith(f"Usage: {name} [--help | --version]\n"), r.stdout)
                for setting in settings:
                    self.assertRegex(r.stdout, rf"\n  {setting} \(default: [^)]+\)\n      \S")
                self.assertIn("Exit status: 0", r.stdout)
                r = run(name, ["--version"])
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertRegex(r.stdout, rf"^{name} \d+\.\d+(\.\d+)*\n$")

    def test_other_arguments_are_refused_before_the_board_starts(self):
        for name in PROGRAMS:
            for args in (["--bogus"], ["-x"], ["161"], ["--help", "--version"], ["--version", "extra"]):
                with self.subTest(program=name, args=args):
                    r = run(name, args)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stdout, "")  # no console: the board never started
                    self.assertRegex(r.stderr, rf"^{name}: .*see --help\)\n$")

    def test_every_malformed_setting_stops_with_status_2(self):
        cases = {
            "K6300_BIND": ["", "localhost", "255.255.255.255", "224.0.0.1"],
            "K6300_PORT_OFFSET": ["", "ten", "65536"],
            "K6300_COMMUNITY": ["", "c" * 65],
            "K6300_TRACE_LEDS": ["", "yes"],
            "K6300_TCPSERVER_PASSES": ["", "0"],
            "K6300_SYSNAME": ["", "n" * 41],
            "K6300_SYSLOCATION": [""],
            "K6300_SYSCONTACT": ["c" * 41],
        }
        for name, settings in PROGRAMS.items():
            for setting in settings:
                for value in cases[setting]:
                    with self.subTest(program=name, setting=setting, value=value):
                        r = run(name, env={setting: value})
                        self.assertEqual(r.returncode, 2, r.stderr)
                        self.assertEqual(r.stdout, "")
                        self.assertTrue(r.stderr.startswith(f"{name}: {setting} must be "), r.stderr)
                        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)

    def test_the_bridge_wants_a_link_path_and_checks_its_settings(self):
        with tempfile.TemporaryDirectory(prefix="k6300-bridge-") as tmp:
            link = os.path.join(tmp, "link")
            for args, env, message in (
                    ([], {}, "--link PATH is required"),
                    (["--link"], {}, "--link needs a path"),
                    (["--link", ""], {}, "--link needs a path"),
                    (["--link="], {}, "--link needs a path"),
                    (["--link", link, "extra"], {}, 'unknown argument "extra"'),
                    (["--link", link], {"K6300_BIND": "localhost"}, "K6300_BIND must be"),
                    ([f"--link={link}"], {"K6300_PORT_OFFSET": "ten"}, "K6300_PORT_OFFSET must be")):
                with self.subTest(args=args, env=env):
                    r = run("k6300-bridge", args, env)
                    self.assertEqual((r.returncode, r.stdout), (2, ""))
                    self.assertRegex(r.stderr, rf"^k6300-bridge: {re.escape(message)}[^\n]*\n$")
                    self.assertFalse(os.path.exists(link))


class Diagnostics(unittest.TestCase):
    def test_listening_line_names_the_real_address_and_the_community_source(self):
        for env, source in (({}, "the firmware (built in)"), ({"K6300_COMMUNITY": "lab-7"}, "K6300_COMMUNITY")):
            with self.subTest(source=source):
                board = boardproc.BoardProcess(os.path.join(BIN, "k6300-snmp"), env)
                board.start()
                self.addCleanup(board.stop)
                want = (f"k6300-snmp: listening on udp 127.0.0.1:{board.port} (hardware port 161), "
                        f"community from {source}\n")
                self.assertEqual(board.stderr(), want)
                self.assertTrue(board.console().startswith(SNMP_STARTUP))
                board.stop()

    def test_error_after_the_banner_starts_on_its_own_line(self):
        # Standard output and standard error are one file; the port is taken.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
            holder.bind(("127.0.0.1", 0))
            port = holder.getsockname()[1]
            with tempfile.TemporaryFile() as out:
                env = {k: v for k, v in os.environ.items() if not k.startswith("K6300_")}
                env.update(K6300_PORT_OFFSET=str(port - 161))
                code = subprocess.run([os.path.join(BIN, "k6300-snmp")], env=env, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT, timeout=15).returncode
                out.seek(0)
                text = out.read().decode("latin-1")
        self.assertEqual(code, 1)
        self.assertEqual(text, SNMP_STARTUP + f"\nk6300-snmp: socket 3: cannot listen on UDP 127.0.0.1:{port} "
                         "(port 161): Address already in use\n")


class Identity(unittest.TestCase):
    def test_settings_give_the_system_objects_their_texts_from_the_start(self):
        texts = {"K6300_SYSNAME": "pod-7", "K6300_SYSLOCATION": "l" * 40, "K6300_SYSCONTACT": "ops@lab"}
        board = boardproc.BoardProcess(os.path.join(BIN, "k6300-snmp"), texts)
        board.start()
        self.addCleanup(board.stop)
        r = subprocess.run(["snmpget", "-v1", "-c", "gantry", "-On", "-Oqv", "-t", "1", "-r", "1",
                            f"127.0.0.1:{board.port}", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0", "1.3.6.1.2.1.1.4.0",
                            "1.3.6.1.2.1.1.1.0"], env=dict(os.environ, MIBS=""), capture_output=True, text=True,
                           timeout=10)
        self.assertEqual(r.stdout.splitlines()[:3], ['"pod-7"', '"' + "l" * 40 + '"', '"ops@lab"'], r.stderr)
        self.assertNotIn("pod-7", r.stdout.splitlines()[3])  # sysDescr stays the firmware's


class Stop(unittest.TestCase):
    """SIGTERM and SIGINT stop the board at once with its console written
    out, also as PID 1 of a PID namespace (as in a container), where a signal
    the program does not handle is ignored; with standard output and standard
    error two pipes, a diagnostic after an unfinished console line starts on
    a line of its own."""

    def start(self, pid1):
        env = {k: v for k, v in os.environ.items() if not k.startswith("K6300_")}
        env["K6300_PORT_OFFSET"] = str(boardproc.free_udp_port() - 161)
        cmd = [os.path.join(BIN, "k6300-snmp")]
        if pid1:
            cmd = ["unshare", "--pid", "--fork", "--kill-child", *cmd]
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, int(env["K6300_PORT_OFFSET"]) + 161

    def test_signals_stop_the_board_within_a_second(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a PID namespace")
        for pid1, sig, status in ((True, signal.SIGTERM, 143), (True, signal.SIGINT, 130),
                                  (False, signal.SIGTERM, -signal.SIGTERM)):
            with self.subTest(pid1=pid1, signal=sig.name):
                proc, port = self.start(pid1)
                # Once it listens: the line, after a line end of its own.
                err = b""
                deadline = time.monotonic() + 15
                while b"listening" not in err and time.monotonic() < deadline:
                    if select.select([proc.stderr], [], [], 0.1)[0]:
                        err += os.read(proc.stderr.fileno(), 4096)
                self.assertRegex(err.decode(), r"\A\nk6300-snmp: listening on udp ")
                board = proc.pid
                if pid1:
                    with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                        board = int(f.read().split()[0])
                    with open(f"/proc/{board}/status") as f:
                        self.assertIn("NSpid:", f.read())
                uptime(port)  # one exchange: its dump is the console's last text
                t0 = time.monotonic()
                os.kill(board, sig)
                try:
                    out, _ = proc.communicate(timeout=5)
                except subprocess.TimeoutExpired:
                    self.fail(f"{sig.name} did not stop the board")
                self.assertLess(time.monotonic() - t0, 1.0)
                self.assertEqual(proc.returncode, status)
                # The console's last text reached its pipe.
                self.assertRegex(out.decode("latin-1"), r"(?s)Started Qorvane SNMP Agent Demo Program\.\.\. "
                                                        r"\r\nRequest: .*\r\nResponse: .*\r\n\Z")


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class Clock(unittest.TestCase):
    def test_uptime_ignores_the_wall_clock_stepping_back(self):
        # libfaketime moves the wall clock the agent sees (time, gettimeofday,
        # CLOCK_REALTIME) and leaves the monotonic clock alone.
        self.assertTrue(os.path.exists(FAKETIME), "scripts/deps installs libfaketime")
        with tempfile.NamedTemporaryFile("w", suffix=".faketime") as offset:
            offset.write("+0\n")
            offset.flush()
            env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": offset.name, "FAKETIME_NO_CACHE": "1",
                   "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                   "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
            board = boardproc.BoardProcess(os.path.join(BIN, "k6300-snmp"), env)
            board.start()
            self.addCleanup(board.stop)
            before = uptime(board.port)
            offset.seek(0)
            offset.write("-60\n")  # the wall clock steps back a minute
            offset.flush()
            time.sleep(1.2)
            after = uptime(board.port)
            self.assertGreaterEqual(after - before, 100)
            self.assertLess(after - before, 400, (before, after))


def uptime(port):
    r = subprocess.run(["snmpget", "-v1", "-c", "gantry", "-On", "-t", "1", "-r", "1", f"127.0.0.1:{port}",
                        "1.3.6.1.2.1.1.3.0"], env=dict(os.environ, MIBS=""), capture_output=True, text=True,
                       timeout=10)
    return int(re.search(r"Timeticks: \((\d+)\)", r.stdout).group(1))


class Binds(unittest.TestCase):
    def test_an_address_other_hosts_reach_is_warned_about(self):
        # 0.0.0.0 inside a network namespace of our own, which has nothing
        # but its loopback: the warning is shown without exposing anything.
        if os.geteuid() != 0:
            self.skipTest("needs root for a network namespace")
        port = boardproc.free_udp_port()
        with tempfile.TemporaryFile() as err:
            env = {k: v for k, v in os.environ.items() if not k.startswith("K6300_")}
            env.update(K6300_BIND="0.0.0.0", K6300_PORT_OFFSET=str(port - 161))
            proc = subprocess.Popen(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0"',
                                     os.path.join(BIN, "k6300-snmp")], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
            try:
                deadline = time.monotonic() + 15
                text = ""
                while time.monotonic() < deadline and text.count("\n") < 2 and proc.poll() is None:
                    time.sleep(0.05)
                    err.seek(0)
                    text = err.read().decode()
            finally:
                proc.terminate()
                proc.wait(timeout=5)
        lines = text.splitlines()
        self.assertEqual(lines[0], f"k6300-snmp: listening on udp 0.0.0.0:{port} (hardware port 161), "
                         "community from the firmware (built in)", text)
        self.assertRegex(lines[1], rf"^k6300-snmp: warning: UDP 0\.0\.0\.0:{port} is reachable from other "
                         r"hosts .*read and write the board.*spoofed request.*larger answer")

    def test_loopback_addresses_are_not_warned_about(self):
        board = boardproc.BoardProcess(os.path.join(BIN, "k6300-snmp"))
        board.start()
        self.addCleanup(board.stop)
        self.assertNotIn("warning", board.stderr())


class WolProgram(unittest.TestCase):
    def test_prints_startup_then_waits_idle(self):
        board = Program("k6300-wol", {})
        self.addCleanup(board.stop)
        self.assertTrue(board.wait_console(lambda c: len(c) >= len(WOL_STARTUP)),
                        "console so far: %r\nstderr: %s" % (board.console(), board.stderr()))
        cpu0, t0 = board.cpu_seconds(), time.monotonic()
        time.sleep(2.0)
        cpu1, t1 = board.cpu_seconds(), time.monotonic()
        self.assertIsNone(board.proc.poll(), "k6300-wol keeps running")
        self.assertEqual(board.console(), WOL_STARTUP)
        # A busy loop would take the whole interval; the 1 ms tick costs little.
        self.assertLess(cpu1 - cpu0, 0.25 * (t1 - t0))
        board.proc.terminate()
        self.assertEqual(board.proc.wait(timeout=5), -signal.SIGTERM)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
