"""scripts/proxy-board: SNMPv2c and SNMPv3 (authPriv) managers, net-snmp's
tools and pysnmp, reach the board's SNMPv1 agent through net-snmp's snmpd as a
proxy: walks get the nine rows, a Set goes through, privacy is required of the v3 user, and a GetBulk
asking for more rows than the board has is refused as a whole.

Run: /usr/bin/python3 proxy_test.py BIN_DIR SCRIPTS_DIR [unittest arguments]
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

from boardproc import BoardProcess  # noqa: E402
from mib import LED_CONTROL, LED_STATUS, ROWS, SYS_DESCR, SYS_NAME  # noqa: E402

BIN = SCRIPTS = None

V3 = ["-v3", "-l", "authPriv", "-u", "k6300", "-a", "SHA", "-A", "k6300-auth-pass",
      "-x", "AES", "-X", "k6300-priv-pass"]
V2C = ["-v2c", "-c", "public"]


def netsnmp(tool, port, options, *operands):
    """Runs a net-snmp tool against the proxy: (exit status, stdout, stderr)."""
    env = dict(os.environ, MIBS="")
    r = subprocess.run([tool, "-On", "-t", "2", "-r", "1", *options, f"udp:127.0.0.1:{port}", *operands],
                       capture_output=True, text=True, env=env, timeout=60)
    return r.returncode, r.stdout, r.stderr


def rows(text):
    """(OID, value) of each '.OID = TYPE: value' line; exception rows
    (endOfMibView and the like) left out."""
    out = []
    for line in text.splitlines():
        m = re.match(r"\.([0-9.]+) = ([A-Za-z0-9-]+): (.*)$", line)
        if m:
            out.append((m.group(1), m.group(3)))
    return out


def stop(proc):
    """SIGTERM, so the script stops its snmpd and removes its folder; SIGKILL
    only if it does not end."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def children(pid):
    return [int(c) for c in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True,
                                           text=True).stdout.split()]


def gone(pids, timeout=10):
    """True once none of pids is a running process (zombies count as ended)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        running = []
        for p in pids:
            try:
                with open(f"/proc/{p}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        running.append(p)
            except FileNotFoundError:
                pass
        if not running:
            return True
        time.sleep(0.05)
    return False


class ProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = BoardProcess(os.path.join(BIN, "k6300-snmp"), prefix="k6300-proxy-test-")
        cls.board.start()
        cls.proxy = subprocess.Popen(
            [os.path.join(SCRIPTS, "proxy-board"), "--board", f"127.0.0.1:{cls.board.port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.port = None
        cls.told = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and cls.proxy.poll() is None:
            if select.select([cls.proxy.stderr], [], [], 1)[0]:
                line = cls.proxy.stderr.readline()
                cls.told += line
                m = re.search(rb"listening on udp 127\.0\.0\.1:(\d+)", line)
                if m:
                    cls.port = int(m.group(1))
                    break
        if cls.port is None:
            cls.tearDownClass()
            raise RuntimeError(f"proxy-board did not start: {cls.told.decode()}")

    @classmethod
    def tearDownClass(cls):
        stop(cls.proxy)
        cls.proxy.stderr.close()
        cls.board.stop()

    def walk(self, *auth):
        return netsnmp("snmpwalk", self.port, auth, ".1")

    def test_walks_get_the_nine_rows(self):
        for name, auth in (("v2c", V2C), ("v3 authPriv", V3)):
            with self.subTest(name):
                rc, out, err = self.walk(*auth)
                self.assertEqual(rc, 0, err)
                got = rows(out)
                self.assertEqual([oid for oid, _ in got], ROWS, out)
                self.assertEqual(got[0][1], '"Qorvane Embedded SNMP Agent"')

    def test_pysnmp_on_its_defaults_walks_through_the_proxy(self):
        # pysnmp's CommunityData is v2c unless told otherwise; UsmUserData
        # with SHA and AES is its authPriv. Both get the nine rows.
        code = f"""
from pysnmp.hlapi import *
for auth in (CommunityData('public'),
             UsmUserData('k6300', 'k6300-auth-pass', 'k6300-priv-pass',
                         authProtocol=usmHMACSHAAuthProtocol, privProtocol=usmAesCfb128Protocol)):
    names = []
    for ei, es, ex, vbs in nextCmd(SnmpEngine(), auth, UdpTransportTarget(('127.0.0.1', {self.port}), timeout=2, retries=1),
                                   ContextData(), ObjectType(ObjectIdentity('1.3')), lexicographicMode=False):
        if ei or es:
            print('error', ei or es.prettyPrint())
            break
        names += [str(vb[0]) for vb in vbs]
    print(' '.join(names))
"""
        r = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([line.split() for line in r.stdout.splitlines()], [ROWS, ROWS], r.stderr)

    def test_v3_needs_privacy_and_the_right_keys(self):
        no_priv = ["-v3", "-l", "authNoPriv", "-u", "k6300", "-a", "SHA", "-A", "k6300-auth-pass"]
        wrong_auth = [a if a != "k6300-auth-pass" else "not-the-pass" for a in V3]
        for name, auth in (("authNoPriv", no_priv), ("wrong passphrase", wrong_auth),
                           ("wrong community", ["-v2c", "-c", "gantry"])):
            with self.subTest(name):
                rc, out, _ = netsnmp("snmpget", self.port, auth, SYS_DESCR)
                self.assertEqual(rows(out), [])

    def test_set_through_the_proxy(self):
        for value, shown in (("1", '"LED On"'), ("0", '"LED Off"')):
            rc, out, err = netsnmp("snmpset", self.port, V3, LED_CONTROL, "i", value)
            self.assertEqual(rc, 0, err)
            self.assertEqual(rows(out), [(LED_CONTROL, value)])
            rc, out, err = netsnmp("snmpget", self.port, V2C, LED_STATUS)
            self.assertEqual(rows(out), [(LED_STATUS, shown)], err)

    def test_getbulk_up_to_the_rows_left(self):
        # After sysName four rows follow (sysLocation, sysServices and the
        # LED pair): asking for up to four works; asking for more gets an
        # error answer, as the board's noSuchName ends the whole request.
        start = SYS_NAME
        for reps, expect in ((1, 1), (4, 4), (5, None), (9, None)):
            with self.subTest(max_repetitions=reps):
                rc, out, err = netsnmp("snmpbulkget", self.port, [*V2C, "-Cn0", f"-Cr{reps}"], start)
                got = [oid for oid, _ in rows(out)]
                if expect is None:  # net-snmp shows the noSuchName answer so
                    self.assertEqual((got, out.strip()), ([], "End of MIB."), err)
                else:
                    self.assertEqual(got, ROWS[5:5 + expect], out + err)

    def test_bulkwalk_with_a_divisor_of_nine_gets_every_row(self):
        for reps in (1, 3, 9):
            with self.subTest(max_repetitions=reps):
                rc, out, err = netsnmp("snmpbulkwalk", self.port, [*V2C, f"-Cr{reps}"], ".1")
                self.assertEqual([oid for oid, _ in rows(out)], ROWS, out + err)


class StopTest(unittest.TestCase):
    def test_stopping_leaves_neither_snmpd_nor_the_board(self):
        # SIGTERM and SIGINT: the script stops both and removes its folder.
        # SIGKILL: no trap runs, but both still end with the script.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                proxy = subprocess.Popen([os.path.join(SCRIPTS, "proxy-board"), "--board-program",
                                          os.path.join(BIN, "k6300-snmp")], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         env=dict(os.environ, K6300_COMMUNITY="own-board"))
                scratch = None
                kids = []
                try:
                    line = b""
                    deadline = time.monotonic() + 60
                    while b"listening on" not in line and time.monotonic() < deadline:
                        if select.select([proxy.stderr], [], [], 1)[0]:
                            line = proxy.stderr.readline()
                            if not line:
                                break
                    m = re.search(rb"127\.0\.0\.1:(\d+) for the board at 127\.0\.0\.1:(\d+)", line)
                    self.assertIsNotNone(m, line)
                    kids = children(proxy.pid)
                    self.assertEqual(len(kids), 2)  # the board it started and snmpd
                    rc, out, _ = netsnmp("snmpwalk", int(m.group(1)), V2C, ".1")
                    self.assertEqual(len(rows(out)), 9)
                    for c in kids:
                        with open(f"/proc/{c}/cmdline", "rb") as f:
                            args = f.read().decode().split("\0")
                        if "-c" in args:
                            scratch = os.path.dirname(args[args.index("-c") + 1])
                    self.assertTrue(scratch and os.path.isdir(scratch))
                    proxy.send_signal(sig)
                    self.assertEqual(proxy.wait(timeout=20), -9 if sig == signal.SIGKILL else 0)
                    self.assertTrue(gone(kids), f"still running: {kids}")
                    if sig != signal.SIGKILL:
                        self.assertFalse(os.path.exists(scratch))
                finally:
                    stop(proxy)
                    proxy.stderr.close()
                    for c in kids:  # whatever a failed check left running
                        try:
                            os.kill(c, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                    if sig == signal.SIGKILL and scratch:
                        shutil.rmtree(scratch, ignore_errors=True)

    def test_usage(self):
        script = os.path.join(SCRIPTS, "proxy-board")
        for args, status in ((["--help"], 0), (["--bogus"], 2), (["--board", "10.0.0.1:161"], 2),
                             (["--board", "127.0.0.1:0"], 2), (["--board", "127.0.0.1:65536"], 2),
                             (["--board", "127.0.0.256:161"], 2),
                             (["--auth-pass", "short"], 2), (["--port", "x"], 2), (["--user"], 2)):
            with self.subTest(args=args):
                r = subprocess.run([script, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, status, r.stderr)
                if status:
                    self.assertRegex(r.stderr, r"\Aproxy-board: [^\n]+\n\Z")


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    SCRIPTS = sys.argv.pop(1)
    unittest.main()
