"""The K6300-MIB module: net-snmp loads it with nothing but itself and names
the LED objects in a walk, a Get and a Set; pysmi compiles it and pysnmp walks
the board by its names; smilint finds nothing wrong beyond the base modules
this machine lacks, both in the file and in its strict SMIv2 form (with the
names imported from SNMPv2-SMI); and its objects are the board contract's
(contract/k6300.json), by name, number and size.

Run: /usr/bin/python3 mib_test.py BIN_DIR MIB_DIR [unittest arguments, e.g. ContractTest]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

import contract  # noqa: E402
from boardproc import COMMUNITY, BoardProcess  # noqa: E402
from mib import ENTERPRISE, LED_CONTROL, LED_STATUS  # noqa: E402

BIN = MIB_DIR = None


IMPORTS = "IMPORTS MODULE-IDENTITY, OBJECT-TYPE, Integer32, enterprises\n    FROM SNMPv2-SMI;\n\n"


def strict_form(text):
    """The module with its own path to enterprises replaced by the imports
    a strict SMIv2 compiler expects."""
    start = text.index("-- path to enterprises\n")
    end = text.index("-- end of path\n") + len("-- end of path\n")
    text = text[:start] + text[end:]
    at = text.index("k6300 MODULE-IDENTITY")
    return text[:at] + IMPORTS + text[at:]


class MibTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = BoardProcess(os.path.join(BIN, "k6300-snmp"), prefix="k6300-mib-test-")
        cls.board.start()

    @classmethod
    def tearDownClass(cls):
        cls.board.stop()

    def netsnmp(self, tool, *args):
        # Only this module: -m NAME (not -m +NAME, which asks for the absent
        # standard modules too); MIBS and MIBDIRS from outside play no part.
        env = {k: v for k, v in os.environ.items() if k not in ("MIBS", "MIBDIRS")}
        r = subprocess.run([tool, "-m", "K6300-MIB", "-M", f"+{MIB_DIR}", *args],
                           capture_output=True, text=True, env=env, timeout=30)
        return r.returncode, r.stdout, r.stderr

    def target(self):
        return ["-v1", "-c", COMMUNITY, "-t", "1", "-r", "1", f"udp:127.0.0.1:{self.board.port}"]

    def test_netsnmp_names_the_led_objects(self):
        rc, out, err = self.netsnmp("snmpwalk", *self.target(), "K6300-MIB::k6300")
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")  # the module loads without a complaint
        # The board's tree ends at ledControl: the v1 walk ends on noSuchName.
        self.assertEqual(out.splitlines(), ['K6300-MIB::ledStatus.0 = STRING: "LED Off"',
                                            "K6300-MIB::ledControl.0 = INTEGER: 0", "End of MIB"])
        rc, out, err = self.netsnmp("snmpset", *self.target(), "K6300-MIB::ledControl.0", "i", "1")
        self.assertEqual((rc, out.strip()), (0, "K6300-MIB::ledControl.0 = INTEGER: 1"), err)
        rc, out, err = self.netsnmp("snmpget", *self.target(), "K6300-MIB::ledStatus.0")
        self.assertEqual(out.strip(), 'K6300-MIB::ledStatus.0 = STRING: "LED On"', err)
        self.netsnmp("snmpset", *self.target(), "K6300-MIB::ledControl.0", "i", "0")

    def test_netsnmp_translates_names_and_numbers(self):
        for name, oid in (("K6300-MIB::k6300", "." + ENTERPRISE), ("K6300-MIB::ledStatus.0", "." + LED_STATUS),
                          ("K6300-MIB::ledControl.0", "." + LED_CONTROL),
                          ("K6300-MIB::enterprises", ".1.3.6.1.4.1")):
            with self.subTest(name=name):
                rc, out, err = self.netsnmp("snmptranslate", "-On", name)
                self.assertEqual((rc, out.strip(), err), (0, oid, ""))
        rc, out, err = self.netsnmp("snmptranslate", "-Td", "K6300-MIB::ledControl")
        self.assertIn("MAX-ACCESS\tread-write", out, err)
        self.assertIn("SYNTAX\tInteger32", out, err)

    def test_pysnmp_walks_by_name_with_the_compiled_module(self):
        with tempfile.TemporaryDirectory(prefix="k6300-mib-py-") as out_dir:
            code = f"""
import sys
from pysmi.reader import FileReader
from pysmi.searcher import StubSearcher
from pysmi.writer import PyFileWriter
from pysmi.parser import SmiV2Parser
from pysmi.codegen import PySnmpCodeGen
from pysmi.compiler import MibCompiler
mc = MibCompiler(SmiV2Parser(), PySnmpCodeGen(), PyFileWriter({out_dir!r}))
mc.addSources(FileReader({MIB_DIR!r}))
mc.addSearchers(StubSearcher(*PySnmpCodeGen.baseMibs))
# The base modules' sources are absent; pysnmp brings them compiled.
status = mc.compile('K6300-MIB', rebuild=True, ignoreErrors=True, noDeps=True)
print('compiled:', status['K6300-MIB'])
from pysnmp.hlapi import *
for ei, es, ex, vbs in nextCmd(SnmpEngine(), CommunityData({COMMUNITY!r}, mpModel=0),
        UdpTransportTarget(('127.0.0.1', {self.board.port}), timeout=1, retries=1), ContextData(),
        ObjectType(ObjectIdentity('K6300-MIB', 'k6300').addMibSource({out_dir!r})),
        lexicographicMode=False):
    if ei or es:
        print('error:', ei or es.prettyPrint())
        break
    for vb in vbs:
        print(vb.prettyPrint())
"""
            r = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True,
                               timeout=60, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        lines = r.stdout.splitlines()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines[0], "compiled: compiled", r.stderr)
        # pysnmp repeats the last row when a v1 walk ends on noSuchName.
        self.assertEqual(list(dict.fromkeys(lines[1:])),
                         ["K6300-MIB::ledStatus.0 = LED Off", "K6300-MIB::ledControl.0 = 0"], r.stderr)


class ContractTest(unittest.TestCase):
    """The module states the board's objects by hand: net-snmp, loading it
    beside its default modules as a manager would, must find the contract's
    enterprise node, each of its rows under its name and number, no other
    object, and the contract's longest value as ledStatus' size. The system
    rows are MIB-II's: pysnmp's compiled SNMPv2-MIB must give them the
    contract's numbers (this machine has no MIB-II source for net-snmp)."""

    def translate(self, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("MIBS", "MIBDIRS")}
        r = subprocess.run(["snmptranslate", "-M", f"{MIB_DIR}:/usr/share/snmp/mibs", "-m", "+K6300-MIB", *args],
                           capture_output=True, text=True, env=env, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_the_enterprise_objects_are_the_contracts(self):
        node = contract.FACTS["mib"]["enterprise"]
        rows = contract.FACTS["mib"]["enterprise_rows"]
        self.assertEqual(self.translate("-On", "K6300-MIB::k6300"), "." + node)
        for number, name in enumerate(rows, 1):
            with self.subTest(name=name):
                self.assertEqual(self.translate("-On", f"K6300-MIB::{name}"), f".{node}.{number}")
                self.assertEqual(self.translate(f".{node}.{number}"), f"K6300-MIB::{name}")
        tree = self.translate("-Tp", "-OS", "K6300-MIB::k6300")
        below = re.findall(r"(\w+)\((\d+)\)", tree)[1:]  # the first is k6300 itself
        self.assertEqual(below, [(name, str(number)) for number, name in enumerate(rows, 1)], tree)
        self.assertRegex(tree, rf"ledStatus\(1\)\n\s+\|?\s*Size: 0\.\.{contract.VALUE_MAX}\n")

    def test_the_system_rows_are_mib_iis(self):
        code = """
import sys
from pysnmp.smi import builder
mib = builder.MibBuilder()
for name in sys.argv[1:]:
    print(name, '.'.join(map(str, mib.importSymbols('SNMPv2-MIB', name)[0].getName())))
"""
        rows = contract.FACTS["mib"]["system_rows"]
        r = subprocess.run(["/usr/bin/python3", "-c", code, *rows], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(r.returncode, 0, r.stderr)
        system = contract.FACTS["mib"]["system"]
        self.assertEqual(r.stdout.splitlines(), [f"{name} {system}.{n}" for n, name in enumerate(rows, 1)])


class SmilintTest(unittest.TestCase):
    # What smilint says only because SNMPv2-SMI is not on this machine: it
    # then takes the module for SMIv1 and cannot resolve enterprises.
    EXPECTED = [r"macro `(MODULE-IDENTITY|OBJECT-TYPE)' has not been imported from module `[A-Za-z0-9-]+'",
                r"invalid status `current' in SMIv1 MIB",
                r"MAX-ACCESS is SMIv2 style, use ACCESS in SMIv1 MIBs instead",
                r"failed to locate MIB module `SNMPv2-SMI'",
                r"unknown object identifier label `enterprises'",
                r"warning: module `K6300-MIB' is already loaded, aborting parser on this file"]

    def smilint(self, path):
        r = subprocess.run(["smilint", "-l", "6", "-p", path, path], capture_output=True, text=True,
                           timeout=30)
        return (r.stdout + r.stderr).splitlines()

    def test_only_the_absent_base_modules_are_reported(self):
        with open(os.path.join(MIB_DIR, "K6300-MIB.txt")) as f:
            text = f.read()
        with tempfile.TemporaryDirectory(prefix="k6300-smilint-") as d:
            strict = os.path.join(d, "K6300-MIB")
            with open(strict, "w") as f:
                f.write(strict_form(text))
            for name, path in (("as shipped", os.path.join(MIB_DIR, "K6300-MIB.txt")), ("strict SMIv2", strict)):
                with self.subTest(name):
                    lines = self.smilint(path)
                    other = [l for l in lines
                             if not any(re.search(p, l) for p in self.EXPECTED)]
                    self.assertEqual(other, [], "\n".join(lines))

    def test_smilint_would_report_a_real_fault(self):
        # The check above is worth something only if smilint still reads the
        # module: a broken clause must show up as an unexpected message.
        with open(os.path.join(MIB_DIR, "K6300-MIB.txt")) as f:
            text = f.read().replace("::= { k6300 2 }", "::= { k6300 }", 1)
        with tempfile.TemporaryDirectory(prefix="k6300-smilint-") as d:
            path = os.path.join(d, "K6300-MIB")
            with open(path, "w") as f:
                f.write(text)
            lines = self.smilint(path)
        self.assertTrue([l for l in lines if not any(re.search(p, l) for p in self.EXPECTED)], lines)


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    MIB_DIR = sys.argv.pop(1)
    unittest.main()
