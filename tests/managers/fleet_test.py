"""k6300-fleet as a manager's test bed: many boards start, each answers
net-snmp's snmpget with its own community and identity, and stopping the
fleet (signal, --seconds, or the fleet itself killed) leaves no board running.

Run: /usr/bin/python3 fleet_test.py BIN_DIR [unittest arguments]
"""

import json
import os
import pty
import random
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

from boardproc import BoardProcess  # noqa: E402
from mib import SYS_CONTACT, SYS_LOCATION, SYS_NAME  # noqa: E402

BIN = None


def free_block(count):
    """A base address 127.X.Y.1 and a port P such that P .. P + count - 1
    are free on each of its first count addresses (the fleet takes either
    the addresses or, with --ports, the ports), picked at random below the
    ephemeral range, where every client socket of the machine takes its
    port (on 0.0.0.0, which holds that port on every address)."""
    low, _ = (int(v) for v in open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
    for _ in range(50):
        base = [127, random.randint(100, 250), random.randint(0, 255), 1]
        port = random.randint(10000, max(10001, low - count - 1))
        addrs = [f"127.{base[1]}.{base[2]}.{1 + i}" for i in range(count)]
        if all(port_free(a, port + i) for a in addrs for i in range(count)):
            return addrs[0], port
    raise RuntimeError("no free loopback block")


def port_free(addr, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind((addr, port))
            return True
        except OSError:
            return False


def alive(pid):
    """True while pid is a process that has not ended (zombies count as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def snmpget(address, port, community, *oids):
    env = dict(os.environ, MIBS="")
    r = subprocess.run(["snmpget", "-v1", "-c", community, "-On", "-Oqv", "-t", "1", "-r", "1",
                        f"UDP:{address}:{port}", *oids], capture_output=True, text=True, env=env,
                       timeout=30)
    return r.returncode, r.stdout.splitlines()


class Fleet:
    """One k6300-fleet process with its output captured."""

    def __init__(self, *args, stderr_tty=False):
        self.tmp = tempfile.TemporaryDirectory(prefix="k6300-fleet-test-")
        self.log_dir = os.path.join(self.tmp.name, "logs")
        cmd = [os.path.join(BIN, "k6300-fleet"), "--log-dir", self.log_dir, *args]
        self.master = None
        if stderr_tty:
            self.master, slave = pty.openpty()
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=slave)
            os.close(slave)
        else:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)

    def first_line(self, timeout=60):
        """The first line on standard output (the table's or the JSON's)."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise AssertionError("the fleet printed nothing in time")
        return self.proc.stdout.readline().decode()

    def finish(self, timeout=30):
        """Exit status, standard output not yet read (take first_line
        before, never after), standard error."""
        out, err = self.proc.communicate(timeout=timeout)
        if self.master is not None:
            err = b""
            while select.select([self.master], [], [], 0)[0]:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                err += chunk
            os.close(self.master)
        return self.proc.returncode, out.decode(), err.decode()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.tmp.cleanup()


class FleetTest(unittest.TestCase):
    def fleet(self, *args, **kw):
        f = Fleet(*args, **kw)
        self.addCleanup(f.close)
        return f

    def test_fifty_boards_own_identity_and_community_then_none_left(self):
        address, port = free_block(50)
        # Start-up is given room: 50 boards in the sanitizer build on a busy machine.
        f = self.fleet("-n", "50", "--address", address, "--port", str(port),
                       "--community-prefix", "site-", "--json", "--start-timeout", "120")
        boards = json.loads(f.first_line(timeout=150))
        self.assertEqual(len(boards), 50)
        self.assertEqual(len({(b["address"], b["port"]) for b in boards}), 50)
        self.assertEqual(len({b["community"] for b in boards}), 50)
        for b in boards:
            i = b["board"]
            self.assertEqual(b["name"], f"k6300-board-{i:03d}")
            self.assertEqual(b["community"], f"site-{i:03d}")
            rc, values = snmpget(b["address"], b["port"], b["community"], SYS_NAME, SYS_LOCATION, SYS_CONTACT)
            self.assertEqual(rc, 0, f"board {i}")
            self.assertEqual(values, [f'"{b["name"]}"', f'"{b["location"]}"', f'"{b["contact"]}"'])
        # A board answers its own community only.
        first, second = boards[0], boards[1]
        rc, _ = snmpget(first["address"], first["port"], second["community"], SYS_NAME)
        self.assertNotEqual(rc, 0)

        pids = [b["pid"] for b in boards]
        self.assertTrue(all(alive(p) for p in pids))
        f.proc.send_signal(signal.SIGTERM)
        rc, _, err = f.finish()
        self.assertEqual(rc, 0, err)
        self.assertIn("stopped 50 boards", err)
        self.assertEqual([p for p in pids if alive(p)], [])
        self.assertTrue(all(port_free(b["address"], b["port"]) for b in boards))

    def test_every_way_of_stopping_leaves_no_board(self):
        for how in ("SIGINT", "SIGTERM", "--seconds", "SIGKILL"):
            with self.subTest(how=how):
                address, port = free_block(3)
                extra = ["--seconds", "2"] if how == "--seconds" else []
                f = self.fleet("-n", "3", "--ports", "--address", address, "--port", str(port),
                               "--json", *extra)
                boards = json.loads(f.first_line())
                self.assertEqual([b["port"] for b in boards], [port, port + 1, port + 2])
                self.assertEqual({b["address"] for b in boards}, {address})
                pids = [b["pid"] for b in boards]
                if how != "--seconds":
                    f.proc.send_signal(getattr(signal, how))
                rc, _, _ = f.finish()
                self.assertEqual(rc, -9 if how == "SIGKILL" else 0)
                deadline = time.monotonic() + 10
                while any(alive(p) for p in pids) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual([p for p in pids if alive(p)], [])

    def test_board_that_cannot_start_is_named_and_the_rest_stopped(self):
        address, port = free_block(3)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind((address, port + 1))  # board 2's place
            f = self.fleet("-n", "3", "--ports", "--address", address, "--port", str(port))
            rc, out, err = f.finish(timeout=60)
        self.assertEqual(rc, 1)
        self.assertEqual(out, "")
        self.assertIn(f"board 002 ({address}:{port + 1}) failed to start: exited with status 1", err)
        self.assertIn("cannot listen", err)
        self.assertNotIn("board 001", err)
        self.assertIn("1 of 3 boards failed to start", err)
        self.assertTrue(port_free(address, port) and port_free(address, port + 2))

    def test_boards_it_did_not_start_are_never_written(self):
        """A second fleet on a block whose boards another program started:
        its own board fails to bind, it ends with status 1 naming that
        address, and the other boards get not one datagram from it."""

        def requests(log):
            with open(log, "rb") as f:
                return f.read().count(b"Request:")

        def identities(where):
            return [snmpget(a, p, c, SYS_NAME, SYS_LOCATION)[1] for a, p, c in where]

        address, port = free_block(3)
        first = self.fleet("-n", "3", "--address", address, "--port", str(port), "--json")
        held = json.loads(first.first_line())
        with BoardProcess(os.path.join(BIN, "k6300-snmp")) as single:
            cases = (
                ("a second fleet on the block", [(b["address"], b["port"], b["community"]) for b in held],
                 [b["log"] for b in held], ["-n", "5", "--address", address, "--port", str(port)],
                 # its boards 001 to 003 all meet a held address; whichever
                 # start fails first is named
                 rf"board 00([123]) \({re.escape(address[:-1])}\1:{port}\) failed to start"),
                ("--ports beside a single board", [("127.0.0.1", single.port, "gantry")], [single.out_path],
                 ["-n", "3", "--ports", "--address", "127.0.0.1", "--port", str(single.port)],
                 rf"board 001 \(127\.0\.0\.1:{single.port}\) failed to start"),
            )
            for name, where, logs, args, says in cases:
                with self.subTest(case=name):
                    before = identities(where)
                    time.sleep(0.2)  # the answers' dumps reach the logs
                    counts = [requests(log) for log in logs]
                    second = self.fleet(*args, "--name-prefix", "intruder-", "--json")
                    rc, out, err = second.finish(timeout=60)
                    self.assertEqual(rc, 1, err)
                    self.assertEqual(out, "")
                    self.assertRegex(err, says)
                    self.assertIn("cannot listen", err)
                    time.sleep(0.2)
                    self.assertEqual([requests(log) for log in logs], counts)
                    self.assertEqual(identities(where), before)
        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(first.finish()[0], 0)

    def test_a_block_off_loopback_is_warned_about(self):
        # 192.0.2.0/24 is kept for documentation: no host has it, so the
        # boards cannot bind it, and that is said.
        f = self.fleet("-n", "2", "--address", "192.0.2.1", "--port", "1161")
        rc, out, err = f.finish(timeout=60)
        self.assertEqual(rc, 1)
        self.assertIn("k6300-fleet: warning: UDP 192.0.2.1:1161 and the boards after it are reachable", err)
        self.assertRegex(err, r"board 00[12] \(192\.0\.2\.[12]:1161\) failed to start: exited with status 1: "
                              r"k6300-snmp: .*cannot listen")

    def test_a_block_off_loopback_in_a_namespace_of_its_own(self):
        # A network namespace with a local route for 10.77.0.0/24, as inside a
        # container: the boards bind there, the fleet names and polls them,
        # and snmpget inside the namespace reads a board's name.
        if os.geteuid() != 0:
            self.skipTest("needs root for a network namespace")
        port = random.randint(20000, 60000)  # the namespace is the test's alone
        with tempfile.TemporaryDirectory(prefix="k6300-fleet-test-") as tmp:
            out, err = os.path.join(tmp, "out"), os.path.join(tmp, "err")
            script = ('ip link set lo up && ip route add local 10.77.0.0/24 dev lo || exit 99\n'
                      '"$0" -n 2 --address 10.77.0.1 --port "$3" --json --log-limit 0 >"$1" 2>"$2" &\n'
                      'fleet=$!\n'
                      'for _ in $(seq 300); do [ -s "$1" ] && break; sleep 0.1; done\n'
                      'MIBS= snmpget -v1 -c gantry -Oqv -t 1 -r 1 "10.77.0.2:$3" 1.3.6.1.2.1.1.5.0\n'
                      'kill $fleet; wait $fleet\n')
            r = subprocess.run(["unshare", "-n", "sh", "-c", script, os.path.join(BIN, "k6300-fleet"), out, err,
                                str(port)], capture_output=True, text=True, timeout=90)
            with open(out) as f:
                boards = json.loads(f.readline())
            with open(err) as f:
                fleet_err = f.read()
        self.assertEqual(r.returncode, 0, r.stderr + fleet_err)
        self.assertEqual([(b["address"], b["port"]) for b in boards], [("10.77.0.1", port), ("10.77.0.2", port)])
        self.assertEqual(r.stdout, '"k6300-board-002"\n')
        self.assertIn(f"k6300-fleet: warning: UDP 10.77.0.1:{port} and the boards after it are reachable", fleet_err)

    def test_board_that_dies_is_named_and_fails_the_run(self):
        address, port = free_block(2)
        f = self.fleet("-n", "2", "--address", address, "--port", str(port), "--json")
        boards = json.loads(f.first_line())
        os.kill(boards[1]["pid"], signal.SIGKILL)
        time.sleep(1)  # the fleet looks at its boards four times a second
        self.assertTrue(alive(boards[0]["pid"]))
        f.proc.send_signal(signal.SIGTERM)
        rc, _, err = f.finish()
        self.assertEqual(rc, 1)
        self.assertIn(f"k6300-fleet: board 002 ({boards[1]['address']}:{port}) killed by signal 9", err)
        self.assertFalse(alive(boards[0]["pid"]))

    def test_table_and_terminal_report(self):
        address, port = free_block(2)
        f = self.fleet("-n", "2", "--address", address, "--port", str(port), "--seconds", "3.5",
                       "--community", "pub", "--name-prefix", "lab-", stderr_tty=True)
        rc, out, err = f.finish()
        self.assertEqual(rc, 0, err)
        header, *rows = out.splitlines()
        self.assertEqual(header.split(), ["board", "address", "port", "community", "name"])
        second = address.rsplit(".", 1)[0] + "." + str(int(address.rsplit(".", 1)[1]) + 1)
        self.assertEqual([r.split() for r in rows],
                         [["001", address, str(port), "pub", "lab-001"],
                          ["002", second, str(port), "pub", "lab-002"]])
        self.assertIn("k6300-fleet: 2 of 2 boards answer", err)

    def test_an_output_that_takes_no_table_is_named_and_stops_every_board(self):
        for output in ("closed pipe", "/dev/full"):
            with self.subTest(output=output):
                address, port = free_block(2)
                with tempfile.TemporaryDirectory(prefix="k6300-fleet-test-") as tmp:
                    cmd = [os.path.join(BIN, "k6300-fleet"), "--log-dir", tmp, "-n", "2", "--address", address,
                           "--port", str(port), "--json"]
                    if output == "closed pipe":
                        read, write = os.pipe()
                        os.close(read)
                        with os.fdopen(write, "wb") as out:
                            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                               text=True, timeout=60)
                    else:
                        with open(output, "wb") as out:
                            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                               text=True, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, r"\Ak6300-fleet: consoles in .*\n"
                                 r"k6300-fleet: cannot write the board table to standard output: [^\n]+\n\Z")
                self.assertTrue(port_free(address, port) and port_free(address.rsplit(".", 1)[0] + ".2", port))

    def test_console_logs_stay_bounded(self):
        address, port = free_block(1)
        f = self.fleet("-n", "1", "--address", address, "--port", str(port), "--log-limit", "4K", "--json")
        board = json.loads(f.first_line())[0]
        for _ in range(60):  # each exchange writes some 400 octets of hex dump
            self.assertEqual(snmpget(address, port, board["community"], SYS_NAME)[0], 0)
        log = board["log"]
        # The fleet looks at the sizes four times a second: the last burst is
        # trimmed at its next look.
        deadline = time.monotonic() + 10
        while (not os.path.exists(log + ".1") or os.path.getsize(log) > 4096 + 2048) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertLessEqual(os.path.getsize(log), 4096 + 2048)
        self.assertTrue(os.path.exists(log + ".1"))
        with open(log + ".1", "rb") as kept:
            self.assertIn(b"Response:", kept.read())
        f.proc.send_signal(signal.SIGTERM)
        self.assertEqual(f.finish()[0], 0)

    def test_usage(self):
        fleet = os.path.join(BIN, "k6300-fleet")
        for args, status, says in (
                (["--help"], 0, "--community-prefix"),
                (["--version"], 0, "k6300-fleet "),
                (["-n", "0"], 2, "board count must be 1..4096"),
                (["-n", "x"], 2, "board count"),
                (["--address", "10.0.0"], 2, "not an IPv4 address"),
                (["--address", "0.0.0.0", "-n", "2"], 2, "add --ports"),
                (["--port", "80"], 2, "port must be 161..65535"),
                (["--ports", "--port", "65535", "-n", "2"], 2, "pass 65535"),
                (["--address", "127.255.255.250", "-n", "10"], 2, "leave 127.0.0.0/8"),
                (["--name-prefix", "x" * 40], 2, "longer than 40 octets"),
                (["--community-prefix", "c" * 62], 2, "longer than 64 octets"),
                (["--board", "/nonexistent/board"], 2, "board program not found"),
                (["--log-limit", "lots"], 2, "not a size"),
                (["--frobnicate"], 2, "unrecognized arguments"),
        ):
            with self.subTest(args=args):
                r = subprocess.run([fleet, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(says, r.stdout if status == 0 else r.stderr)
                if status:
                    self.assertRegex(r.stderr, r"\Ak6300-fleet: [^\n]+\n\Z")


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
