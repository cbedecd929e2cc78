"""The board that answers SNMPv2c (k6300-snmp-v2c) against today's managers:
net-snmp's snmpbulkwalk and snmpget -v2c, Prometheus snmp_exporter with a v2
module at its default settings, and pysnmp's SNMPv2c high-level API.

Run: /usr/bin/python3 v2c_test.py PATH/TO/k6300-snmp-v2c [unittest arguments]
Each test class starts its own board on a free loopback port; every raw answer
is decoded by tshark and pysnmp at the end of the class."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

sys.dont_write_bytecode = True  # keep the source tree clean
import ber  # noqa: E402
from boardcase import BoardCase  # noqa: E402
from board import (COMMUNITY, DESCR, LED_CONTROL, LED_STATUS, ROWS, SYS, SYS_DESCR,  # noqa: E402
                   SYS_LOCATION, SYS_OBJECT_ID, SYS_SERVICES, SYS_UPTIME, parse_netsnmp_lines)
from boardproc import free_tcp_port  # noqa: E402
from mib import ENTERPRISE  # noqa: E402

PROGRAM = None
END_OF_MIB = "No more variables left in this MIB View (It is past the end of the MIB tree)"


class V2cBoardTest(BoardCase):
    def snmp(self, tool, *args):
        return self.board.netsnmp(tool, *args, version="2c")


class NetSnmpV2c(V2cBoardTest):
    """snmpbulkwalk with net-snmp's defaults and other repetition counts,
    snmpget of missing objects, snmpset errors."""

    def test_bulkwalk_returns_every_row_and_ends_cleanly(self):
        for options in ([], ["-Cr1"], ["-Cr4"], ["-Cr50"]):
            with self.subTest(options=options):
                rc, out, err = self.snmp("snmpbulkwalk", *options, "1.3.6.1")
                self.assertEqual((rc, err), (0, ""))
                lines = parse_netsnmp_lines(out)
                self.assertEqual([n for n, _, _ in lines[:-1]], ROWS)
                self.assertEqual(lines[-1][0], LED_CONTROL)
                self.assertIn(END_OF_MIB, out.splitlines()[-1])
                # ledControl is there, with its value.
                self.assertEqual(lines[-2][1:], ("INTEGER", "0"))

    def test_bulkwalk_of_a_subtree_stops_at_its_end(self):
        for options in ([], ["-Cr1"], ["-Cr4"]):
            rc, out, err = self.snmp("snmpbulkwalk", *options, SYS)
            self.assertEqual((rc, err), (0, ""))
            self.assertEqual([n for n, _, _ in parse_netsnmp_lines(out)], ROWS[:7])
            # The last subtree ends where the table does: the walk's last
            # answer is endOfMibView.
            rc, out, err = self.snmp("snmpbulkwalk", *options, ENTERPRISE)
            self.assertEqual([n for n, _, _ in parse_netsnmp_lines(out)], [LED_STATUS, LED_CONTROL, LED_CONTROL])
            self.assertIn(END_OF_MIB, out.splitlines()[-1])

    def test_get_of_missing_objects_shows_the_exceptions(self):
        rc, out, err = self.snmp("snmpget", "1.3.6.1.2.1.1.9.0", SYS_DESCR + ".5", SYS_DESCR)
        self.assertEqual(rc, 0, err)
        self.assertEqual(parse_netsnmp_lines(out), [
            ("1.3.6.1.2.1.1.9.0", "No Such Object available on this agent at this OID", ""),
            (SYS_DESCR + ".5", "No Such Instance currently exists at this OID", ""),
            (SYS_DESCR, "STRING", f'"{DESCR}"')])

    def test_set_errors_are_v2_statuses_and_change_nothing(self):
        for args, reason, failed in (
                ([LED_CONTROL, "i", "1", SYS_LOCATION, "i", "3"], "wrongType", SYS_LOCATION),
                ([LED_CONTROL, "i", "1", "1.3.6.1.2.1.1.9.0", "s", "x"], "notWritable", "1.3.6.1.2.1.1.9.0"),
                ([SYS_LOCATION, "s", "after", LED_CONTROL, "s", "bad"], "wrongType", LED_CONTROL),
                ([SYS_LOCATION, "s", "x" * 41], "wrongLength", SYS_LOCATION)):
            with self.subTest(args=args):
                rc, out, err = self.snmp("snmpset", *args)
                self.assertNotEqual(rc, 0)
                self.assertIn(f"Reason: {reason}", out + err)
                self.assertIn("Failed object: ." + failed, out + err)
                rc, out, err = self.snmp("snmpget", SYS_LOCATION, LED_CONTROL)
                self.assertEqual(parse_netsnmp_lines(out), [(SYS_LOCATION, "STRING", '"Unknown"'),
                                                            (LED_CONTROL, "INTEGER", "0")])

    def test_v1_requests_are_still_answered(self):
        rc, out, err = self.board.netsnmp("snmpget", SYS_SERVICES)
        self.assertEqual(parse_netsnmp_lines(out), [(SYS_SERVICES, "INTEGER", "5")])
        rc, out, err = self.board.netsnmp("snmpget", "1.3.6.1.2.1.1.9.0")
        self.assertIn("(noSuchName)", out + err)


class Exporter(V2cBoardTest):
    """Debian's prometheus-snmp-exporter with a v2 module at its default
    settings (version 2, max_repetitions 25, its own retries and timeout),
    numeric OIDs, on loopback."""

    METRICS = [("sysDescr", SYS_DESCR, "DisplayString"), ("sysObjectID", SYS_OBJECT_ID, "DisplayString"),
               ("sysUpTime", SYS_UPTIME, "gauge"), ("sysContact", SYS + ".4.0", "DisplayString"),
               ("sysName", SYS + ".5.0", "DisplayString"), ("sysLocation", SYS_LOCATION, "DisplayString"),
               ("sysServices", SYS_SERVICES, "gauge"), ("ledStatus", LED_STATUS, "DisplayString"),
               ("ledControl", LED_CONTROL, "gauge")]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.mkdtemp(prefix="k6300-exporter-")
        config = os.path.join(cls.tmp, "snmp.yml")
        with open(config, "w") as f:
            f.write("k6300:\n  walk:\n  - %s\n  - %s\n  auth:\n    community: %s\n  metrics:\n"
                    % (SYS, ENTERPRISE, COMMUNITY))
            for name, oid, kind in cls.METRICS:
                # The object's OID without the instance, which the walk adds.
                f.write("  - name: %s\n    oid: %s\n    type: %s\n" % (name, oid.rsplit(".", 1)[0], kind))
        exporter = shutil.which("prometheus-snmp-exporter")
        if not exporter:
            raise RuntimeError("prometheus-snmp-exporter not installed (scripts/deps)")
        cls.log = open(os.path.join(cls.tmp, "exporter.log"), "wb")
        for _ in range(5):  # the port picked may be taken before the exporter binds it
            cls.port = free_tcp_port()
            cls.proc = subprocess.Popen([exporter, "--config.file=" + config,
                                         "--web.listen-address=127.0.0.1:%d" % cls.port],
                                        stdin=subprocess.DEVNULL, stdout=cls.log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and cls.proc.poll() is None:
                try:
                    with socket.create_connection(("127.0.0.1", cls.port), timeout=0.2):
                        return
                except OSError:
                    time.sleep(0.05)
            cls.proc.kill()
            cls.proc.wait()
        raise RuntimeError("the exporter did not start")

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=10)
        cls.log.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        super().tearDownClass()

    def test_v2_module_scrapes_every_object(self):
        url = "http://127.0.0.1:%d/snmp?module=k6300&target=127.0.0.1:%d" % (self.port, self.board.port)
        with urllib.request.urlopen(url, timeout=30) as r:
            self.assertEqual(r.status, 200)
            text = r.read().decode()
        samples = {}
        for line in text.splitlines():
            m = re.match(r"^(\w+)(\{[^}]*\})? (\S+)$", line)
            if m:
                samples.setdefault(m.group(1), []).append((m.group(2) or "", m.group(3)))
        for name, _, kind in self.METRICS:
            self.assertIn(name, samples, text)
        self.assertIn('sysDescr="%s"' % DESCR, samples["sysDescr"][0][0])
        self.assertIn('ledStatus="LED Off"', samples["ledStatus"][0][0])
        self.assertEqual(samples["ledControl"][0][1], "0")
        self.assertEqual(samples["sysServices"][0][1], "5")
        self.assertEqual(samples["snmp_scrape_pdus_returned"][0][1], "9")


class PySnmpV2c(V2cBoardTest):
    """pysnmp's high-level API with SNMPv2c (mpModel=1): walks by GetNext and
    by GetBulk."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        from pysnmp import hlapi
        cls.h = hlapi
        cls.engine = hlapi.SnmpEngine()

    def walk(self, cmd, *extra):
        h = self.h
        target = h.UdpTransportTarget(("127.0.0.1", self.board.port), timeout=1, retries=1)
        got = []
        for err_ind, status, index, binds in cmd(self.engine, h.CommunityData(COMMUNITY, mpModel=1), target,
                                                 h.ContextData(), *extra, h.ObjectType(h.ObjectIdentity("1.3.6.1")),
                                                 lexicographicMode=True, lookupMib=False):
            self.assertIsNone(err_ind)
            self.assertEqual(int(status), 0)
            got += [(str(n), v) for n, v in binds]
        # A GetBulk walk hands over the endOfMibView that ended it.
        from pysnmp.proto import rfc1905
        if got and isinstance(got[-1][1], rfc1905.EndOfMibView):
            got.pop()
        self.assertFalse(any(isinstance(v, (rfc1905.EndOfMibView, rfc1905.NoSuchObject)) for _, v in got))
        return got

    def test_walk_by_getnext_and_by_getbulk(self):
        from pysnmp.proto import rfc1902
        for cmd, extra in ((self.h.nextCmd, ()), (self.h.bulkCmd, (0, 25)), (self.h.bulkCmd, (0, 3))):
            with self.subTest(cmd=cmd.__name__, extra=extra):
                got = self.walk(cmd, *extra)
                self.assertEqual([n for n, _ in got], ROWS)
                self.assertEqual(bytes(got[0][1]), DESCR.encode())
                self.assertIsInstance(got[2][1], rfc1902.TimeTicks)
                self.assertEqual(int(got[8][1]), 0)


class FleetV2c(unittest.TestCase):
    """k6300-fleet --v2c starts boards that answer SNMPv2c, named by the fleet."""

    def test_fleet_of_v2c_boards(self):
        import json
        fleet = os.path.join(os.path.dirname(PROGRAM), "k6300-fleet")
        for _ in range(5):  # the two ports picked may be taken before the boards bind them
            port = free_udp_port_pair()
            proc = subprocess.Popen([fleet, "-n", "2", "--ports", "--port", str(port), "--v2c", "--json",
                                     "--seconds", "60", "--log-limit", "0"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                line = proc.stdout.readline()
                if not line:
                    continue
                boards = json.loads(line)
                env = dict(os.environ, MIBS="")
                for b in boards:
                    out = subprocess.run(["snmpbulkwalk", "-v2c", "-c", b["community"], "-On", "-t", "1", "-r", "1",
                                          "udp:127.0.0.1:%d" % b["port"], SYS], capture_output=True, text=True,
                                         env=env, timeout=30).stdout
                    lines = parse_netsnmp_lines(out)
                    self.assertEqual([n for n, _, _ in lines], ROWS[:7])
                    self.assertEqual(lines[4][2], '"%s"' % b["name"])
                return
            finally:
                proc.terminate()
                proc.wait(timeout=15)
                proc.stdout.close()
                proc.stderr.close()
        self.fail("the fleet did not start")


def free_udp_port_pair():
    """A port P with P and P + 1 free on 127.0.0.1 (at the time of asking)."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as a:
            a.bind(("127.0.0.1", 0))
            p = a.getsockname()[1]
            if p >= 65535:
                continue
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as b:
                    b.bind(("127.0.0.1", p + 1))
                    return p
            except OSError:
                continue
    raise RuntimeError("no two free ports in a row")


if __name__ == "__main__":
    PROGRAM = BoardCase.program = os.path.abspath(sys.argv.pop(1))
    unittest.main()
