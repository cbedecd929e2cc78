"""The simulated SNMP board against real managers: net-snmp's command-line
tools, pysnmp, and hand-built BER over a raw UDP socket.

Run: python3 interop_test.py PATH/TO/k6300-snmp [unittest arguments], e.g.
     python3 interop_test.py build/bin/k6300-snmp NetSnmpRead
Each test class starts its own board on a free loopback port."""

import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

sys.dont_write_bytecode = True  # keep the source tree clean
import ber  # noqa: E402
import snmpdecode  # noqa: E402
from boardcase import BoardCase  # noqa: E402
from mib import ENTERPRISE  # noqa: E402
from boardproc import free_udp_port  # noqa: E402
from board import (BANNER, COMMUNITY, DESCR, LED_CONTROL, LED_STATUS, ROWS, SYS,  # noqa: E402
                   SYS_CONTACT, SYS_DESCR, SYS_LOCATION, SYS_NAME, SYS_OBJECT_ID,
                   SYS_SERVICES, SYS_UPTIME, parse_netsnmp_lines)

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))


def build_setting(name):
    """A build-time text of the sample MIB, as its header defines it."""
    with open(os.path.join(HERE, "..", "..", "App", "include", "mibsample.h")) as f:
        m = re.search(r'#define %s "([^"]*)"' % name, f.read())
    return m.group(1)


CONTACT = build_setting("SNMP_SYS_CONTACT")
NAME = build_setting("SNMP_SYS_NAME")

# The nine objects: (OID, net-snmp type, net-snmp value text); None = checked apart.
EXPECTED = [
    (SYS_DESCR, "STRING", f'"{DESCR}"'),
    (SYS_OBJECT_ID, "OID", "." + SYS_OBJECT_ID),
    (SYS_UPTIME, "Timeticks", None),
    (SYS_CONTACT, "STRING", f'"{CONTACT}"'),
    (SYS_NAME, "STRING", f'"{NAME}"'),
    (SYS_LOCATION, "STRING", '"Unknown"'),
    (SYS_SERVICES, "INTEGER", "5"),
    (LED_STATUS, "STRING", '"LED Off"'),
    (LED_CONTROL, "INTEGER", "0"),
]


class BoardTest(BoardCase):
    def snmp(self, tool, *args, **kw):
        return self.board.netsnmp(tool, *args, **kw)

    def assert_uptime_text(self, kind, value):
        self.assertEqual(kind, "Timeticks")
        m = re.fullmatch(r"\((\d+)\) .*", value)
        self.assertIsNotNone(m, value)
        ticks = int(m.group(1))
        self.assertEqual(ticks % 100, 0, "uptime counts whole seconds")
        self.assertLess(ticks, 100 * 600)


class NetSnmpRead(BoardTest):
    """snmpget and snmpgetnext."""

    def test_each_object_has_its_type_and_value(self):
        for name, kind, value in EXPECTED:
            with self.subTest(name=name):
                rc, out, err = self.snmp("snmpget", name)
                self.assertEqual((rc, err), (0, ""))
                got = parse_netsnmp_lines(out)
                self.assertEqual(len(got), 1, out)
                self.assertEqual(got[0][0], name)
                if value is None:
                    self.assert_uptime_text(got[0][1], got[0][2])
                else:
                    self.assertEqual(got[0][1:], (kind, value))

    def test_all_seven_system_objects_in_one_request(self):
        names = [e[0] for e in EXPECTED[:7]]
        rc, out, err = self.snmp("snmpget", *names)
        self.assertEqual((rc, err), (0, ""))
        got = parse_netsnmp_lines(out)
        self.assertEqual([g[0] for g in got], names)
        for (name, kind, value), g in zip(EXPECTED[:7], got):
            if value is not None:
                self.assertEqual(g[1:], (kind, value), name)

    def test_uptime_advances_in_seconds(self):
        first = self.uptime()
        time.sleep(1.2)
        second = self.uptime()
        self.assertGreaterEqual(second - first, 100)
        self.assertLess(second - first, 100 * 30)

    def uptime(self):
        rc, out, _ = self.snmp("snmpget", SYS_UPTIME)
        self.assertEqual(rc, 0)
        return int(re.search(r"Timeticks: \((\d+)\)", out).group(1))

    def test_missing_object_is_no_such_name(self):
        for name in ["1.3.6.1.2.1.1.8.0", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.1.0.0", "1.3.6.1.4.1.0.3.0"]:
            with self.subTest(name=name):
                rc, out, err = self.snmp("snmpget", name)
                self.assertNotEqual(rc, 0)
                self.assertIn("(noSuchName)", out + err)
                self.assertIn("Failed object: ." + name, out + err)

    def test_getnext_gives_the_following_object(self):
        cases = [
            ("1.3.6.1.2.1.1.1.0", SYS_OBJECT_ID),
            ("1.3.6.1.2.1.1.3", SYS_UPTIME),       # sysUpTime without its .0
            ("1.3.6.1.2.1.1.7.0", LED_STATUS),
            ("1.3.6.1.2.1", SYS_DESCR),            # prefix before every row
            ("1.3.6.1.2.1.1.9", LED_STATUS),       # between the groups
            (ENTERPRISE, LED_STATUS),
            (LED_STATUS, LED_CONTROL),
        ]
        for asked, want in cases:
            with self.subTest(asked=asked):
                rc, out, err = self.snmp("snmpgetnext", asked)
                self.assertEqual((rc, err), (0, ""))
                got = parse_netsnmp_lines(out)
                self.assertEqual([g[0] for g in got], [want])

    def test_getnext_past_the_last_object_is_no_such_name(self):
        for asked in [LED_CONTROL, "1.3.6.1.4.1.0.2.0.5", "1.3.6.1.5"]:
            with self.subTest(asked=asked):
                rc, out, err = self.snmp("snmpgetnext", asked)
                self.assertNotEqual(rc, 0)
                self.assertIn("(noSuchName)", out + err)


class NetSnmpWalk(BoardTest):
    """snmpwalk over the whole table and over its parts."""

    def walk(self, root):
        rc, out, err = self.snmp("snmpwalk", root)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "", "a clean end: no error, no 'OID not increasing'")
        return parse_netsnmp_lines(out)

    def test_walk_from_the_root_visits_the_nine_rows_in_order(self):
        got = self.walk(".1")
        self.assertEqual([g[0] for g in got], ROWS)
        for (name, kind, value), g in zip(EXPECTED, got):
            if value is None:
                self.assert_uptime_text(g[1], g[2])
            else:
                self.assertEqual(g[1:], (kind, value), name)

    def test_walk_of_the_system_group(self):
        self.assertEqual([g[0] for g in self.walk(SYS)], ROWS[:7])

    def test_walk_of_the_led_objects(self):
        got = self.walk(ENTERPRISE)
        self.assertEqual(got, [(LED_STATUS, "STRING", '"LED Off"'), (LED_CONTROL, "INTEGER", "0")])

    def test_walk_of_a_subtree_with_no_rows_is_empty(self):
        self.assertEqual(self.walk("1.3.6.1.2.1.2"), [])


class NetSnmpSet(BoardTest):
    """snmpset: the LED objects, type errors, missing objects."""

    def get(self, name):
        rc, out, err = self.snmp("snmpget", name)
        self.assertEqual((rc, err), (0, ""))
        return parse_netsnmp_lines(out)[0][1:]

    def set_led(self, value, trace):
        before = len(self.board.stderr())
        rc, out, err = self.snmp("snmpset", LED_CONTROL, "i", str(value))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(parse_netsnmp_lines(out), [(LED_CONTROL, "INTEGER", str(value))])
        self.assertIn(trace, self.board.stderr()[before:])

    def test_led_control_switches_led3_and_the_status(self):
        self.set_led(1, "[board] LED3 on")
        self.assertEqual(self.get(LED_STATUS), ("STRING", '"LED On"'))
        self.assertEqual(self.get(LED_CONTROL), ("INTEGER", "1"))
        self.set_led(0, "[board] LED3 off")
        self.assertEqual(self.get(LED_STATUS), ("STRING", '"LED Off"'))
        self.set_led(256, "[board] LED3 on")
        self.assertEqual(self.get(LED_STATUS), ("STRING", '"LED On"'))
        self.set_led(0, "[board] LED3 off")

    def test_wrong_type_is_bad_value_at_its_index(self):
        before = self.get(LED_CONTROL)
        rc, out, err = self.snmp("snmpset", LED_CONTROL, "s", "on")
        self.assertNotEqual(rc, 0)
        self.assertIn("(badValue)", out + err)
        self.assertIn("Failed object: ." + LED_CONTROL, out + err)
        self.assertEqual(self.get(LED_CONTROL), before)

        # Second of two bindings: the index points at it, and the first is not applied.
        rc, out, err = self.snmp("snmpset", SYS_LOCATION, "s", "Lab", LED_CONTROL, "s", "x")
        self.assertNotEqual(rc, 0)
        self.assertIn("(badValue)", out + err)
        self.assertIn("Failed object: ." + LED_CONTROL, out + err)
        self.assertEqual(self.get(SYS_LOCATION), ("STRING", '"Unknown"'))

    def test_set_of_a_missing_object_is_no_such_name(self):
        rc, out, err = self.snmp("snmpset", "1.3.6.1.4.1.0.3.0", "i", "1")
        self.assertNotEqual(rc, 0)
        self.assertIn("(noSuchName)", out + err)

    def test_written_text_reads_back(self):
        rc, out, err = self.snmp("snmpset", SYS_NAME, "s", "board-7")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.get(SYS_NAME), ("STRING", '"board-7"'))
        rc, out, err = self.snmp("snmpset", SYS_NAME, "s", NAME)
        self.assertEqual(rc, 0)

    def test_wrong_community_gets_no_answer(self):
        rc, out, err = self.snmp("snmpget", SYS_DESCR, community="public")
        self.assertNotEqual(rc, 0)
        self.assertIn("Timeout", out + err)


class PySnmp(BoardTest):
    """pysnmp (hlapi, SNMPv1) as a second manager; one engine for the class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        from pysnmp import hlapi
        cls.h = hlapi
        cls.engine = hlapi.SnmpEngine()

    def target(self):
        return self.h.UdpTransportTarget(("127.0.0.1", self.board.port), timeout=1, retries=1)

    def run_cmd(self, cmd, *objects, community=COMMUNITY):
        h = self.h
        binds = [o if isinstance(o, h.ObjectType) else h.ObjectType(h.ObjectIdentity(o)) for o in objects]
        return next(cmd(self.engine, h.CommunityData(community, mpModel=0), self.target(),
                        h.ContextData(), *binds, lookupMib=False))

    def get(self, *names, **kw):
        return self.run_cmd(self.h.getCmd, *names, **kw)

    def test_get_of_all_nine_objects_decodes_with_types_and_values(self):
        from pysnmp.proto import rfc1902
        err_ind, status, index, binds = self.get(*ROWS)
        self.assertIsNone(err_ind)
        self.assertEqual((int(status), int(index)), (0, 0))
        self.assertEqual([str(n) for n, _ in binds], ROWS)
        v = [val for _, val in binds]
        want = [(rfc1902.OctetString, DESCR.encode()), (rfc1902.ObjectIdentifier, None),
                (rfc1902.TimeTicks, None), (rfc1902.OctetString, CONTACT.encode()),
                (rfc1902.OctetString, NAME.encode()), (rfc1902.OctetString, b"Unknown"),
                (rfc1902.Integer, 5), (rfc1902.OctetString, b"LED Off"), (rfc1902.Integer, 0)]
        for name, val, (kind, expect) in zip(ROWS, v, want):
            self.assertEqual(val.tagSet, kind.tagSet, name)
            if expect is not None:
                self.assertEqual(val.asOctets() if isinstance(expect, bytes) else int(val), expect, name)
        self.assertEqual(str(v[1]), SYS_OBJECT_ID)
        self.assertEqual(int(v[2]) % 100, 0)

    def test_walk_of_the_led_objects(self):
        h = self.h
        got = []
        for err_ind, status, _, binds in h.nextCmd(
                self.engine, h.CommunityData(COMMUNITY, mpModel=0), self.target(), h.ContextData(),
                h.ObjectType(h.ObjectIdentity(ENTERPRISE)), lookupMib=False, lexicographicMode=False):
            self.assertIsNone(err_ind)
            self.assertEqual(int(status), 0)
            # pysnmp turns the v1 noSuchName that ends a walk into one more
            # round of the last binding: a repeated name is the end.
            if got and str(binds[0][0]) == got[-1][0]:
                break
            got += [(str(n), v.prettyPrint()) for n, v in binds]
            self.assertLess(len(got), 20)
        self.assertEqual(got, [(LED_STATUS, "LED Off"), (LED_CONTROL, "0")])

    def test_set_led_and_errors(self):
        h = self.h
        err_ind, status, index, binds = self.run_cmd(h.setCmd, h.ObjectType(h.ObjectIdentity(LED_CONTROL),
                                                                              h.Integer(1)))
        self.assertIsNone(err_ind)
        self.assertEqual(int(status), 0)
        _, _, _, binds = self.get(LED_STATUS)
        self.assertEqual(binds[0][1].asOctets(), b"LED On")

        # badValue: the wrong type in the second of two bindings.
        err_ind, status, index, _ = self.run_cmd(
            h.setCmd, h.ObjectType(h.ObjectIdentity(LED_CONTROL), h.Integer(0)),
            h.ObjectType(h.ObjectIdentity(LED_CONTROL), h.OctetString("x")))
        self.assertIsNone(err_ind)
        self.assertEqual((status.prettyPrint(), int(index)), ("badValue", 2))
        _, _, _, binds = self.get(LED_STATUS)
        self.assertEqual(binds[0][1].asOctets(), b"LED On", "the first binding was applied")
        err_ind, status, _, _ = self.run_cmd(h.setCmd, h.ObjectType(h.ObjectIdentity(LED_CONTROL), h.Integer(0)))
        self.assertEqual((err_ind, int(status)), (None, 0))

    def test_missing_object_is_no_such_name_at_its_index(self):
        err_ind, status, index, _ = self.get(SYS_DESCR, "1.3.6.1.2.1.1.8.0", SYS_NAME)
        self.assertIsNone(err_ind)
        self.assertEqual((status.prettyPrint(), int(index)), ("noSuchName", 2))

    def test_wrong_community_gets_no_answer(self):
        err_ind, _, _, _ = self.get(SYS_DESCR, community="Gantry")
        self.assertIsNotNone(err_ind)
        self.assertIn("No SNMP response", str(err_ind))


class RawBer(BoardTest):
    """Hand-built messages over a raw UDP socket; every answer parsed strictly."""

    def ask(self, datagram, timeout=1.0):
        data = self.board.exchange(datagram, timeout)
        self.assertIsNotNone(data, "no answer")
        return data, ber.parse_message(data)

    def assert_silent(self, datagram, why):
        self.assertEqual(self.board.answers_before_probe(datagram), [], why)

    def test_seven_system_objects_answered_with_exact_lengths(self):
        names = ROWS[:7]
        req = ber.message(ber.GET, [(n, ber.null()) for n in names], request_id=0x5A5A5A)
        self.assertLess(len(req), 128, "the request uses short forms throughout")
        data, msg = self.ask(req)
        self.assertGreater(len(data), 130, "the answer outgrows the short form")
        self.assertEqual(msg["pdu"], ber.GETRESPONSE)
        self.assertEqual(msg["request_id"], bytes.fromhex("5a5a5a"))
        self.assertEqual((msg["error_status"], msg["error_index"]), (0, 0))
        self.assertEqual([b[0] for b in msg["bindings"]], names)
        values = {b[0]: (b[1], b[2]) for b in msg["bindings"]}
        self.assertEqual(values[SYS_DESCR], (ber.OCTET_STRING, DESCR.encode()))
        self.assertEqual(values[SYS_OBJECT_ID], (ber.OID, ber.oid_content(SYS_OBJECT_ID)))
        self.assertEqual(values[SYS_UPTIME][0], ber.TIMETICKS)
        self.assertEqual(values[SYS_SERVICES], (ber.INTEGER, b"\x00\x00\x00\x05"))
        self.assertEqual(values[SYS_LOCATION], (ber.OCTET_STRING, b"Unknown"))

    def test_long_form_message_header_is_answered_exactly(self):
        short = ber.message(ber.GET, [(SYS_DESCR, ber.null()), (LED_STATUS, ber.null())])
        # The same message with its outer length in the two-octet long form.
        long_form = bytes([0x30, 0x82]) + (len(short) - 2).to_bytes(2, "big") + short[2:]
        data, msg = self.ask(long_form)
        self.assertEqual(data[:2], b"\x30\x82")
        self.assertEqual([b[2] for b in msg["bindings"]], [DESCR.encode(), b"LED Off"])

    def test_dropped_without_an_answer(self):
        get = [(SYS_DESCR, ber.null())]
        cases = [
            ("wrong community", ber.message(ber.GET, get, community=b"public")),
            ("community in other case", ber.message(ber.GET, get, community=b"GANTRY")),
            ("community longer", ber.message(ber.GET, get, community=b"gantry1")),
            ("community shorter", ber.message(ber.GET, get, community=b"gantr")),
            ("version 2c", ber.message(ber.GET, get, version=1)),
            ("GetResponse PDU", ber.message(ber.GETRESPONSE, get)),
            ("Trap PDU", ber.message(ber.TRAP, get)),
            ("name not an OID", ber.tlv(0x30, ber.integer(0) + ber.tlv(4, b"gantry") + ber.tlv(
                ber.GET, ber.integer(1) + ber.integer(0) + ber.integer(0)
                + ber.tlv(0x30, ber.tlv(0x30, ber.tlv(4, b"x") + ber.null()))))),
            ("cut short", ber.message(ber.GET, get)[:-3]),
            ("indefinite length", b"\x30\x80" + ber.message(ber.GET, get)[2:] + b"\x00\x00"),
            ("empty datagram", b""),
            ("not BER", b"\xff" * 40),
            ("larger than the buffer", b"\x30\x82\x07\xcc" + b"\x00" * 1996),
        ]
        for why, datagram in cases:
            with self.subTest(why):
                self.assert_silent(datagram, why)
        # Still answering afterwards.
        self.ask(ber.message(ber.GET, get))

    def test_getnext_and_set_answers(self):
        _, msg = self.ask(ber.message(ber.GETNEXT, [("1.3.6.1.2.1.1.3", ber.null())]))
        self.assertEqual(msg["bindings"][0][:2], (SYS_UPTIME, ber.TIMETICKS))
        _, msg = self.ask(ber.message(ber.GETNEXT, [("1.3.6.1.2.1.1.3", ber.null()), (LED_CONTROL, ber.null())]))
        self.assertEqual((msg["error_status"], msg["error_index"]), (2, 2))
        self.assertEqual(msg["bindings"], [("1.3.6.1.2.1.1.3", ber.NULL, b""), (LED_CONTROL, ber.NULL, b"")],
                         "the error answer carries the request's bindings")

        _, msg = self.ask(ber.message(ber.SET, [(SYS_CONTACT, ber.tlv(4, b"ops@lab.example")),
                                                (SYS_SERVICES, ber.tlv(4, b"7"))]))
        self.assertEqual((msg["error_status"], msg["error_index"]), (3, 2))
        self.assertEqual(msg["bindings"][1], (SYS_SERVICES, ber.OCTET_STRING, b"7"))
        _, msg = self.ask(ber.message(ber.GET, [(SYS_CONTACT, ber.null()), (SYS_SERVICES, ber.null())]))
        self.assertEqual([b[2] for b in msg["bindings"]], [CONTACT.encode(), b"\x00\x00\x00\x05"],
                         "nothing of the refused Set applied")

    def test_value_longer_than_forty_octets_is_bad_value(self):
        _, msg = self.ask(ber.message(ber.SET, [(SYS_LOCATION, ber.tlv(4, b"L" * 41))]))
        self.assertEqual((msg["error_status"], msg["error_index"]), (3, 1))
        _, msg = self.ask(ber.message(ber.GET, [(SYS_LOCATION, ber.null())]))
        self.assertNotEqual(msg["bindings"][0][2], b"L" * 41)

    def test_answer_too_big_for_the_buffer(self):
        req = ber.message(ber.GET, [(SYS_DESCR, ber.null())] * 30, request_id=77)
        self.assertLess(len(req), 1025)
        data, msg = self.ask(req)
        self.assertEqual((msg["error_status"], msg["error_index"]), (1, 0))
        self.assertEqual(msg["request_id"], b"\x4d")
        # The request's own form, with only the PDU tag and error-status changed.
        self.assertEqual(data, ber.message(ber.GETRESPONSE, [(SYS_DESCR, ber.null())] * 30,
                                           request_id=77, error_status=1))

    def test_answer_goes_to_each_sender(self):
        socks = []
        try:
            for i in range(3):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", 0))
                s.settimeout(2)
                socks.append(s)
            for i, s in enumerate(socks):
                s.sendto(ber.message(ber.GET, [(SYS_DESCR, ber.null())], request_id=100 + i),
                         ("127.0.0.1", self.board.port))
            for i, s in enumerate(socks):
                msg = ber.parse_message(s.recv(2048))
                self.assertEqual(ber.signed(msg["request_id"]), 100 + i)
        finally:
            for s in socks:
                s.close()

    def test_console_shows_banner_and_dumps(self):
        req = ber.message(ber.GET, [(SYS_DESCR, ber.null())], request_id=0x2468)
        data, _ = self.ask(req)
        rejected = ber.message(ber.GET, [(SYS_DESCR, ber.null())], community=b"nobody")
        self.assert_silent(rejected, "wrong community")
        text = ""
        for _ in range(50):  # the console is flushed once the board is idle
            text = self.board.console()
            if ber.dump("\r\nRequest: ", rejected) in text:
                break
            time.sleep(0.05)
        self.assertTrue(text.find(BANNER) >= 0, "start banner")
        exchange = ber.dump("\r\nRequest: ", req) + ber.dump("\r\nResponse: ", data)
        self.assertIn(exchange, text)
        self.assertGreater(text.index(exchange), text.index(BANNER))
        # A rejected message still dumps its response: what was built before the
        # community was refused (the message header and the version).
        self.assertIn(ber.dump("\r\nRequest: ", rejected) + ber.dump("\r\nResponse: ", rejected[:5]), text)


class ErrorAnswers(BoardTest):
    """What a manager relies on: an error answer is the request's own form and
    changes nothing; the error fields are written in full; an INTEGER keeps
    its sign."""

    def read_all(self):
        """Every object but the uptime, as raw (tag, content)."""
        _, msg = self.ask(ber.message(ber.GET, [(n, ber.null()) for n in ROWS if n != SYS_UPTIME]))
        self.assertEqual(msg["error_status"], 0)
        return msg["bindings"]

    def ask(self, datagram):
        data = self.board.exchange(datagram)
        self.assertIsNotNone(data, "no answer")
        return data, ber.parse_message(data)

    def test_failed_set_changes_nothing(self):
        # The commands, as net-snmp's snmpset sends them.
        trace = len(self.board.stderr())
        rc, out, err = self.snmp("snmpset", LED_CONTROL, "i", "1", "1.3.6.1.2.1.1.9.0", "s", "x")
        self.assertNotEqual(rc, 0)
        self.assertIn("(noSuchName)", out + err)
        self.assertIn("Failed object: .1.3.6.1.2.1.1.9.0", out + err)
        rc, out, err = self.snmp("snmpget", LED_STATUS, LED_CONTROL)
        self.assertEqual(parse_netsnmp_lines(out), [(LED_STATUS, "STRING", '"LED Off"'), (LED_CONTROL, "INTEGER", "0")])
        self.assertNotIn("LED3", self.board.stderr()[trace:], "LED 3 was switched")

        rc, out, err = self.snmp("snmpset", LED_CONTROL, "s", "bad", SYS_LOCATION, "s", "after")
        self.assertNotEqual(rc, 0)
        self.assertIn("(badValue)", out + err)
        self.assertIn("Failed object: ." + LED_CONTROL, out + err)
        rc, out, err = self.snmp("snmpget", SYS_LOCATION)
        self.assertEqual(parse_netsnmp_lines(out), [(SYS_LOCATION, "STRING", '"Unknown"')])

    def test_failed_getnext_answers_with_the_requests_names(self):
        # net-snmp retries without the failing binding, with the names the
        # answer carries: the request's, so sysDescr.0's successor is printed.
        rc, out, err = self.snmp("snmpgetnext", SYS_DESCR, LED_CONTROL)
        self.assertIn("(noSuchName)", out + err)
        self.assertIn("Failed object: ." + LED_CONTROL, out + err)
        self.assertEqual(parse_netsnmp_lines(out), [(SYS_OBJECT_ID, "OID", "." + SYS_OBJECT_ID)])

    def test_integer_keeps_its_sign(self):
        rc, out, err = self.snmp("snmpset", LED_CONTROL, "i", "-1")
        self.assertEqual((rc, err), (0, ""))
        rc, out, err = self.snmp("snmpget", LED_CONTROL, LED_STATUS)
        self.assertEqual(parse_netsnmp_lines(out), [(LED_CONTROL, "INTEGER", "-1"), (LED_STATUS, "STRING", '"LED On"')])
        rc, out, err = self.snmp("snmpset", LED_CONTROL, "i", "0")
        self.assertEqual((rc, err), (0, ""))

    def test_error_fields_written_in_full(self):
        # An error-index field of two octets gets its value in both, and an
        # answer without error carries noError and 0 whatever the request held.
        req = ber.message(ber.GET, [("1.3.6.1.2.1.1.9.0", ber.null())])
        wide = req.replace(b"\x02\x01\x00\x02\x01\x00\x30", b"\x02\x02\x00\x00\x02\x02\x00\x00\x30")
        wide = bytes([wide[0], wide[1] + 2]) + wide[2:13] + bytes([wide[13], wide[14] + 2]) + wide[15:]
        data, msg = self.ask(wide)
        self.assertEqual((msg["error_status"], msg["error_index"]), (2, 1))
        self.assertIn(b"\x02\x02\x00\x02\x02\x02\x00\x01\x30", data)
        _, msg = self.ask(ber.message(ber.GET, [(SYS_DESCR, ber.null())], error_status=5, error_index=7))
        self.assertEqual((msg["error_status"], msg["error_index"]), (0, 0))

    def test_every_error_kind_at_every_position(self):
        before = self.read_all()
        long_text = ber.tlv(ber.OCTET_STRING, b"x" * 41)
        wide_int = ber.tlv(ber.INTEGER, b"\x01\x00\x00\x00\x00")
        # (kind, PDU, the failing binding, the two others, error-status)
        gets = [(SYS_NAME, ber.null()), (LED_CONTROL, ber.null())]
        sets = [(LED_CONTROL, ber.integer(1)), (SYS_LOCATION, ber.tlv(ber.OCTET_STRING, b"changed"))]
        kinds = [
            ("get of a missing object", ber.GET, ("1.3.6.1.2.1.1.9.0", ber.null()), gets, 2),
            ("get-next past the end", ber.GETNEXT, (LED_CONTROL, ber.null()), [(SYS_DESCR, ber.null()),
                                                                              (SYS_NAME, ber.null())], 2),
            ("set of a missing object", ber.SET, ("1.3.6.1.2.1.1.9.0", ber.tlv(ber.OCTET_STRING, b"x")), sets, 2),
            ("set of the wrong type", ber.SET, (SYS_CONTACT, ber.integer(1)), sets, 3),
            ("set of a 41-octet text", ber.SET, (SYS_CONTACT, long_text), sets, 3),
            ("set of an INTEGER beyond 32 bits", ber.SET, (SYS_SERVICES, wide_int), sets, 3),
        ]
        for kind, pdu, failing, others, status in kinds:
            for pos in range(3):
                bindings = list(others)
                bindings.insert(pos, failing)
                req = ber.message(pdu, bindings)
                with self.subTest(kind=kind, position=pos + 1):
                    data, msg = self.ask(req)
                    if failing[1] == wide_int:
                        # The answer echoes the request's INTEGER of five
                        # octets, which tshark calls a wrong length for an
                        # Integer32: only pysnmp decodes it here.
                        self.board.raw_answers.pop()
                        self.assertEqual(snmpdecode.decode(data)["error_status"], 3)
                    self.assertEqual((msg["error_status"], msg["error_index"]), (status, pos + 1))
                    self.assertEqual(msg["bindings"], ber.parse_message(req)["bindings"])
                    self.assertEqual(self.read_all(), before)
        # tooBig: the whole request's form, error-index 0.
        req = ber.message(ber.GET, [(SYS_DESCR, ber.null())] * 30)
        _, msg = self.ask(req)
        self.assertEqual((msg["error_status"], msg["error_index"]), (1, 0))
        self.assertEqual(msg["bindings"], ber.parse_message(req)["bindings"])
        self.assertEqual(self.read_all(), before)


class Community(BoardTest):
    """K6300_COMMUNITY replaces the built-in community at run time."""

    board_env = {"K6300_COMMUNITY": "lab-7"}

    def test_only_the_configured_community_is_answered(self):
        rc, out, err = self.snmp("snmpget", SYS_DESCR, community="lab-7")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn(DESCR, out)
        self.assertEqual(self.board.answers_before_probe(ber.message(ber.GET, [(SYS_DESCR, ber.null())])), [])


class Settings(unittest.TestCase):
    """Bad host settings stop the program with a message before it listens."""

    def test_bad_settings(self):
        import subprocess
        cases = [
            ({"K6300_PORT_OFFSET": "ten"}, 2, "K6300_PORT_OFFSET"),
            ({"K6300_BIND": "127.0.0.300"}, 2, "K6300_BIND"),
            ({"K6300_COMMUNITY": "c" * 65}, 2, "K6300_COMMUNITY"),
        ]
        for env, code, text in cases:
            with self.subTest(env=env):
                full = dict(os.environ)
                full["K6300_PORT_OFFSET"] = str(free_udp_port() - 161)
                full.update(env)
                r = subprocess.run([PROGRAM], env=full, capture_output=True, text=True, timeout=10)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(text, r.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PROGRAM = BoardCase.program = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
