"""Hostile traffic against the running SNMP board: valid requests interleaved
with malformed datagrams over loopback.

Run: /usr/bin/python3 hostile_test.py PATH/TO/k6300-snmp [unittest arguments]
With k6300-snmp-v2c, the agent that answers SNMPv2c too, the same cases run
(a v2c message is then answered) and SNMPv2c ones follow: GetBulk with huge,
negative and odd counts, answers cut at a whole binding, malformed bulk
requests, the v2 exceptions and Set errors.

Every case is sent, followed by a probe (a GetRequest for sysDescr.0 with a
request-id of its own). The agent answers strictly in order, so whatever
arrives before the probe's answer is the case's answer; no case waits for a
timeout. Afterwards the board must still run, every valid request must have
got its correct answer, no malformed one an answer that a correct agent would
not give, and every answer seen must decode with tshark and pysnmp."""

import os
import re
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

import boardproc  # noqa: E402
import snmpdecode  # noqa: E402
from ber import integer, length, oid, oid_content, tlv  # noqa: E402
from mib import LED_CONTROL, LED_STATUS, SYSTEM_ROWS  # noqa: E402

PROGRAM = None
V2C = False  # set when PROGRAM is the agent that answers SNMPv2c too
COMMUNITY = b"gantry"
SYS = SYSTEM_ROWS
ROWS = SYS + [LED_STATUS, LED_CONTROL]
DESCR = b"Qorvane Embedded SNMP Agent"
GET, GETNEXT, SET = 0xA0, 0xA1, 0xA3
MAX_UDP = 65507
CASE_DEADLINE = 5.0   # seconds for one case and its probe to be answered
RUN_DEADLINE = 240.0  # seconds for all of it


def build_setting(name):
    with open(os.path.join(HERE, "..", "..", "App", "include", "mibsample.h")) as f:
        return re.search(r'#define %s "([^"]*)"' % name, f.read()).group(1).encode()


# ---- BER building (X.690), with a choice of length forms: tests/common/ber.py


NULL = b"\x05\x00"


class Msg:
    """An SNMPv1 request assembled from parts that a case may replace:
    any element's encoding, any header's tag or length field."""

    def __init__(self, pdu, bindings, rid=0x11000000, community=COMMUNITY, width=0, version=0,
                 status=b"\x00", index=b"\x00"):
        self.pdu, self.rid, self.community, self.width = pdu, rid, community, width
        self.version, self.status, self.index = version, status, index
        self.bindings = [(oid(n) if isinstance(n, str) else n, v) for n, v in bindings]

    def encode(self, tags=None, lens=None, parts=None):
        """tags / lens: {level: tag octet / length-field octets}; parts:
        {element: replacement encoding}. Levels: message, version,
        community, pdu, rid, status, index, list, binding, name, value (the
        last three in the first binding)."""
        tags, lens, parts = tags or {}, lens or {}, parts or {}

        def el(level, tag, content, default_width=0):
            if level in parts:
                return parts[level]
            head = bytes([tags.get(level, tag)])
            if level in lens:
                return head + lens[level] + content
            return head + length(len(content), default_width) + content

        w = self.width
        vbl = b""
        for k, (name, value) in enumerate(self.bindings):
            if k == 0:
                name = el("name", name[0], name[2:] if name[1] < 0x80 else name[2 + (name[1] & 0x7F):])
                value = el("value", value[0], value[2:] if value[1] < 0x80 else value[2 + (value[1] & 0x7F):])
                vbl += el("binding", 0x30, name + value, w)
            else:
                vbl += tlv(0x30, name + value, w)
        body = (el("rid", 0x02, integer(self.rid)[2:]) + el("status", 0x02, self.status) +
                el("index", 0x02, self.index) + el("list", 0x30, vbl, w))
        inner = (el("version", 0x02, bytes([self.version])) + el("community", 0x04, self.community) +
                 el("pdu", self.pdu, body, w))
        return el("message", 0x30, inner, w)


# ---- the board

class Board(boardproc.BoardProcess):
    """The board with its built-in community; standard error joins the console."""

    def __init__(self, program):
        super().__init__(program, drop=["K6300_COMMUNITY"], merge_stderr=True, prefix="k6300-hostile-")


# ---- expectations: each takes the request and the answers it got (a list of
# datagrams) and returns a problem text or None.

def decoded(answer):
    try:
        return snmpdecode.decode(answer), None
    except snmpdecode.DecodeError as e:
        return None, str(e)


def no_answer(req, answers):
    return f"answered: {answers[0].hex()}" if answers else None


def answer(check, version=0):
    """Exactly one answer, a GetResponse of the given version echoing
    request-id and community, for which check(decoded request, decoded
    answer) holds."""
    def expect(req, answers):
        if len(answers) != 1:
            return f"{len(answers)} answers"
        a, err = decoded(answers[0])
        if err:
            return err
        q, _ = decoded(req)
        if a["pdu"] != "response" or a["community"] != COMMUNITY or a["version"] != version:
            return f"not a version {version} GetResponse for {COMMUNITY!r}: {a}"
        if q is not None and a["request_id"] != q["request_id"]:
            return "request-id not echoed"
        return check(q, a)
    return expect


def none_or(check):
    """A malformed request that a lenient agent may still answer: no answer,
    or exactly the answer check accepts."""
    inner = answer(check)

    def expect(req, answers):
        return inner(req, answers) if answers else None
    return expect


def values(expected, status=0, index=0):
    """Bindings [(OID, type, value or None for any)] and the error fields."""
    def check(q, a):
        if (a["error_status"], a["error_index"]) != (status, index):
            return f"error {a['error_status']}/{a['error_index']}, expected {status}/{index}"
        got = [(n, t, v if want is not None else None)
               for (n, t, v), (_, _, want) in zip(a["bindings"], expected)]
        if len(a["bindings"]) != len(expected) or got != list(expected):
            return f"bindings {a['bindings']}, expected {expected}"
        return None
    return check


def echoed(status, index):
    """The request's bindings echoed with the given error."""
    def check(q, a):
        if (a["error_status"], a["error_index"]) != (status, index):
            return f"error {a['error_status']}/{a['error_index']}, expected {status}/{index}"
        if q is not None and a["bindings"] != q["bindings"]:
            return f"bindings {a['bindings']} not the request's {q['bindings']}"
        return None
    return check


# ---- the test

class HostileTraffic(unittest.TestCase):
    def setUp(self):
        self.board = Board(PROGRAM)
        self.board.start()
        self.addCleanup(self.board.dir.cleanup)
        self.addCleanup(self.board.stop)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.probe_rid = 0x7E000000
        self.answers = []   # every datagram received, for the independent decoders
        self.failures = []
        self.cases = 0
        self.deadline = time.monotonic() + RUN_DEADLINE

    def exchange(self, name, datagram, expect):
        """Sends datagram and a probe; checks what datagram got with expect."""
        if time.monotonic() > self.deadline:
            raise AssertionError("hostile traffic ran past its time bound")
        self.cases += 1
        self.probe_rid += 1
        probe = Msg(GET, [(SYS[0], NULL)], rid=self.probe_rid).encode()
        self.sock.sendto(datagram, ("127.0.0.1", self.board.port))
        self.sock.sendto(probe, ("127.0.0.1", self.board.port))
        got = []
        end = time.monotonic() + CASE_DEADLINE
        while True:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data, sender = self.sock.recvfrom(65535)
            except socket.timeout:
                self.failures.append(f"{name}: no answer to the probe after it (board alive: {self.board.alive()})")
                return
            self.assertEqual(sender, ("127.0.0.1", self.board.port))
            self.answers.append(data)
            a, _ = decoded(data)
            if a and a["request_id"] == self.probe_rid and a["bindings"] == [(SYS[0], "OctetString", DESCR)]:
                break
            got.append(data)
        problem = expect(datagram, got)
        if problem:
            self.failures.append(f"{name} [{datagram[:48].hex()}{'...' if len(datagram) > 48 else ''}]: {problem}")

    def test_hostile_traffic(self):
        contact, sysname = build_setting("SNMP_SYS_CONTACT"), build_setting("SNMP_SYS_NAME")
        rows = [(SYS[0], "OctetString", DESCR), (SYS[1], "ObjectIdentifier", SYS[1]),
                (SYS[2], "TimeTicks", None), (SYS[3], "OctetString", contact),
                (SYS[4], "OctetString", sysname), (SYS[5], "OctetString", b"Unknown"),
                (SYS[6], "Integer", 5), (LED_STATUS, "OctetString", b"LED Off"),
                (LED_CONTROL, "Integer", 0)]
        ex = self.exchange

        # Valid requests and their answers.
        for row in rows:
            ex(f"get {row[0]}", Msg(GET, [(row[0], NULL)]).encode(), answer(values([row])))
        ex("get all system objects", Msg(GET, [(n, NULL) for n in SYS]).encode(), answer(values(rows[:7])))
        ex("long-form lengths everywhere", Msg(GET, [(SYS[0], NULL), (SYS[3], NULL)], width=2).encode(),
           answer(values([rows[0], rows[3]])))
        ex("get-next from 1.3.6.1", Msg(GETNEXT, [("1.3.6.1", NULL)]).encode(), answer(values([rows[0]])))
        for k in range(len(rows) - 1):
            ex(f"get-next {rows[k][0]}", Msg(GETNEXT, [(rows[k][0], NULL)]).encode(), answer(values([rows[k + 1]])))
        ex("get-next past the last row", Msg(GETNEXT, [(LED_CONTROL, NULL)]).encode(), answer(echoed(2, 1)))
        ex("get-next on 1.3.6.1.2.1.1.4294967295", Msg(GETNEXT, [("1.3.6.1.2.1.1.4294967295", NULL)]).encode(),
           answer(values([rows[7]])))
        ex("get-next on 1.3.6.1.4.1.0.2.4294967295", Msg(GETNEXT, [(LED_CONTROL + ".4294967295", NULL)]).encode(),
           answer(echoed(2, 1)))
        ex("get-next on 1.3.6.1.4294967295", Msg(GETNEXT, [("1.3.6.1.4294967295", NULL)]).encode(),
           answer(echoed(2, 1)))
        ex("get missing objects", Msg(GET, [("1.3.6.1.2.1.1.8.0", NULL), ("1.3.6.1.2.1.2.1.0", NULL)]).encode(),
           answer(echoed(2, 1)))
        ex("get with a four-octet negative request-id", Msg(GET, [(SYS[0], NULL)], rid=-0x12345678).encode(),
           answer(values([rows[0]])))
        ex("set LED control to 1", Msg(SET, [(LED_CONTROL, integer(1))]).encode(), answer(echoed(0, 0)))
        ex("LED status after the set", Msg(GET, [(LED_STATUS, NULL)]).encode(),
           answer(values([(LED_STATUS, "OctetString", b"LED On")])))
        ex("set LED control back to 0", Msg(SET, [(LED_CONTROL, integer(0))]).encode(), answer(echoed(0, 0)))
        ex("set with the wrong type", Msg(SET, [(SYS[5], integer(1))]).encode(), answer(echoed(3, 1)))
        ex("set a 41-octet location", Msg(SET, [(SYS[5], tlv(0x04, b"L" * 41))]).encode(), answer(echoed(3, 1)))
        ex("location kept", Msg(GET, [(SYS[5], NULL)]).encode(), answer(values([rows[5]])))
        ex("set a 40-octet location", Msg(SET, [(SYS[5], tlv(0x04, b"L" * 40))]).encode(), answer(echoed(0, 0)))
        ex("40-octet location read back", Msg(GET, [(SYS[5], NULL)]).encode(),
           answer(values([(SYS[5], "OctetString", b"L" * 40)])))
        ex("set the location back", Msg(SET, [(SYS[5], tlv(0x04, b"Unknown"))]).encode(), answer(echoed(0, 0)))
        # An answer that would not fit 1025 octets: the request's own form, tooBig.
        toobig = Msg(GET, [(SYS[0], NULL)] * 30).encode()
        self.assertLessEqual(len(toobig), 1025)
        ex("answer too big for the buffer", toobig, answer(echoed(1, 0)))
        # A request of exactly the buffer's size is answered; one octet more is not.
        full = None
        for pad in range(1000):
            m = Msg(SET, [(LED_CONTROL, integer(0))] * 40 + [(SYS[5], tlv(0x04, b"p" * pad, 2))], width=2).encode()
            if len(m) == 1025:
                full = m
                break
        self.assertIsNotNone(full)
        ex("1025-octet set", full, answer(echoed(3, 41)))
        big = Msg(SET, [(SYS[5], tlv(0x04, b"p" * 1100, 2))], width=2).encode()
        ex("1026-octet datagram", full + b"\x05", no_answer)

        # Cut at every length, the empty datagram included.
        for m in (Msg(GET, [(SYS[0], NULL)]), Msg(GETNEXT, [(SYS[3], NULL), (SYS[4], NULL)]),
                  Msg(SET, [(LED_CONTROL, integer(0))]), Msg(GET, [(SYS[0], NULL)], width=2)):
            whole = m.encode()
            for n in range(len(whole)):
                ex(f"cut to {n} of {whole[:16].hex()}", whole[:n], no_answer)

        # Oversize datagrams, whole and well-formed in themselves, up to the
        # largest UDP payload.
        for size in (1026, 1500, 4096, 32768, MAX_UDP):
            pad = size - len(big) + 1100
            for extra in range(8):
                m = Msg(SET, [(SYS[5], tlv(0x04, b"p" * (pad - extra), 3))], width=3).encode()
                if len(m) == size:
                    break
            self.assertEqual(len(m), size)
            ex(f"{size}-octet set", m, no_answer)
        ex("65507 octets of 0x30", b"\x30" * MAX_UDP, no_answer)
        ex("valid request then 2000 octets", Msg(GET, [(SYS[0], NULL)]).encode() + b"\x00" * 2000, no_answer)
        for _ in range(3):
            ex("empty datagram", b"", no_answer)

        base = Msg(GET, [(SYS[0], NULL)])
        levels = ["message", "version", "community", "pdu", "rid", "status", "index", "list", "binding",
                  "name", "value"]
        # Length fields that cannot be decoded or reach past the datagram.
        for level in levels:
            for label, field in (("huge", b"\x84\xff\xff\xff\xff"), ("2^31-1", b"\x84\x7f\xff\xff\xff"),
                                 ("five octets", b"\x85\x00\x00\x00\x00\x01"), ("indefinite", b"\x80"),
                                 ("past the end", b"\x82\x03\xe8"), ("cut", b"\x82\x03")):
                d = base.encode(lens={level: field})
                if label == "indefinite":
                    d += b"\x00\x00"
                ex(f"{label} length of {level}", d, no_answer)
            # One more than the element holds, claiming the next octet.
            d = base.encode()
            whole = Msg(GET, [(SYS[0], NULL)])
            ref = whole.encode(tags={level: 0xEE})
            pos = ref.index(0xEE)  # the level's tag position
            over = bytearray(d)
            if over[pos + 1] < 0x7F:
                over[pos + 1] += 1
                ex(f"over-long length of {level}", bytes(over), no_answer)

        # Wrong tags at every level.
        wrong = {"message": (0x31, 0x10, 0xA0), "version": (0x04, 0x0A), "community": (0x02, 0x24),
                 "pdu": (0xA2, 0xA4, 0xA5, 0xA7, 0x30), "rid": (0x04, 0x05), "status": (0x04,),
                 "index": (0x05,), "list": (0x31, 0xA0), "binding": (0x31, 0x04), "name": (0x04, 0x05, 0x0D)}
        for level, tags in wrong.items():
            for tag in tags:
                ex(f"tag {tag:#04x} for {level}", base.encode(tags={level: tag}), no_answer)
        # A value that is no SNMP value: skipped for an object that exists...
        ex("get with a SEQUENCE value", base.encode(parts={"value": b"\x30\x03\x01\x02\x03"}),
           none_or(values([rows[0]])))
        # ...but one that would be echoed, undecodable, in a noSuchName or
        # badValue answer drops the message.
        for label, value in (("a SEQUENCE", b"\x30\x03\x01\x02\x03"), ("tag 0", b"\x00\x00"),
                             ("a NULL with content", b"\x05\x01\x00"),
                             ("a three-octet IpAddress", b"\x40\x03\x01\x02\x03")):
            ex(f"get a missing object with {label} value", Msg(GET, [("1.3.6.1.2.1.1.8.0", value)]).encode(),
               no_answer)
            ex(f"set LED control to {label}", Msg(SET, [(LED_CONTROL, value)]).encode(), no_answer)
        ex("version 1 in two octets", base.encode(parts={"version": b"\x02\x02\x00\x01"}), no_answer)
        ex("v2c", base.encode(parts={"version": b"\x02\x01\x01"}),
           answer(values([rows[0]]), version=1) if V2C else no_answer)
        ex("version 3", base.encode(parts={"version": b"\x02\x01\x03"}), no_answer)
        ex("GetBulk in a v1 message", Msg(0xA5, [(SYS[0], NULL)], index=b"\x05").encode(), no_answer)

        # Names that are no OBJECT IDENTIFIER a manager can decode.
        for label, content in (("zero-length", b""), ("trailing continuation octet", oid_content(SYS[0]) + b"\x81"),
                               ("arc above 2^32", oid_content("1.3.6.1.2.1.1.1.4294967296")),
                               ("arc of 2^64", oid_content("1.3.6.1.2.1.1.18446744073709551616"))):
            name = tlv(0x06, content)
            ex(f"get on a {label} OID", Msg(GET, [(name, NULL)]).encode(), no_answer)
            ex(f"set on a {label} OID", Msg(SET, [(name, integer(1))]).encode(), no_answer)
            # GetNext has an answer to give: the next row's name and value.
            ex(f"get-next on a {label} OID", Msg(GETNEXT, [(name, NULL)]).encode(),
               none_or(lambda q, a: None if a["error_status"] == 0 and len(a["bindings"]) == 1
                       and a["bindings"][0][0] in ROWS else f"not a row of the table: {a}"))
        ex("get-next on 1.3.6.1.2.1.1.1.4294967296", Msg(GETNEXT, [("1.3.6.1.2.1.1.1.4294967296", NULL)]).encode(),
           none_or(values([rows[1]])))

        # Communities.
        for c in (b"", b"gantry\0", b"\0gantry", b"gan\0try", b"gantr\0", b"GANTRY", b"gantryx", b"gantr",
                  b"\0" * 6):
            ex(f"community {c!r}", Msg(GET, [(SYS[0], NULL)], community=c).encode(), no_answer)

        if V2C:
            self.v2c_cases(rows)

        # Last, the valid requests once more: the board is unharmed.
        for row in rows:
            ex(f"again get {row[0]}", Msg(GET, [(row[0], NULL)]).encode(), answer(values([row])))

        self.assertTrue(self.board.alive(), "the board process ended")
        problems = snmpdecode.check_answers(self.answers, self.board.port)
        for k, hexed, problem in problems:
            self.failures.append(f"answer {k} does not decode: {problem}: {hexed[:96]}")
        self.assertEqual(self.failures, [], f"{len(self.failures)} of {self.cases} cases failed:\n" +
                         "\n".join(self.failures))


    def v2c_cases(self, rows):
        ex = self.exchange
        v2 = dict(version=1)

        def bulk(nonrep, maxrep, bindings, **kw):
            return Msg(0xA5, bindings, status=nonrep, index=maxrep, version=1, **kw)

        def bulk_answer(most, first=None):
            """noError, at most `most` bindings, each a row of the table or
            endOfMibView, the first one `first`."""
            def check(q, a):
                if (a["error_status"], a["error_index"]) != (0, 0):
                    return f"error {a['error_status']}/{a['error_index']}"
                b = a["bindings"]
                if not b or len(b) > most:
                    return f"{len(b)} bindings, expected 1..{most}"
                if first is not None and b[0] != first:
                    return f"first binding {b[0]}, expected {first}"
                if any(n not in ROWS for n, _, _ in b):
                    return f"a name that is no row: {b}"
                return None
            return answer(check, version=1)

        endofmib = (LED_CONTROL, "EndOfMibView", None)
        ex("v2c get of a missing object", Msg(GET, [("1.3.6.1.2.1.1.9.0", NULL)], **v2).encode(),
           answer(values([("1.3.6.1.2.1.1.9.0", "NoSuchObject", None)]), version=1))
        ex("v2c get of a missing instance", Msg(GET, [(SYS[0] + ".7", NULL)], **v2).encode(),
           answer(values([(SYS[0] + ".7", "NoSuchInstance", None)]), version=1))
        ex("v2c get-next past the end", Msg(GETNEXT, [(LED_CONTROL, NULL)], **v2).encode(),
           answer(values([endofmib]), version=1))
        for label, nonrep, maxrep, most in (
                ("max-repetitions 2^31 - 1", b"\x00", b"\x7f\xff\xff\xff", 10),
                ("max-repetitions of nine octets", b"\x00", b"\x00" + b"\xff" * 8, 10),
                ("negative non-repeaters", b"\xfb", b"\x0a", 10),
                ("non-repeaters of 2^31 - 1", b"\x7f\xff\xff\xff", b"\x0a", 1),
                ("negative max-repetitions", b"\x00", b"\x80", 0)):
            want = bulk_answer(most, rows[0]) if most else answer(values([]), version=1)
            ex(f"get-bulk, {label}", bulk(nonrep, maxrep, [("1.3.6.1", NULL)]).encode(), want)
        ex("get-bulk past the end", bulk(b"\x00", b"\x05", [(LED_CONTROL, NULL)]).encode(),
           answer(values([endofmib]), version=1))
        # 40 repeaters of 1.3 and 100 repetitions: cut at a whole binding.
        big = bulk(b"\x00", b"\x64", [("1.3", NULL)] * 40)
        ex("get-bulk whose answer would pass 1025 octets", big.encode(), bulk_answer(400, rows[0]))
        # Malformed GetBulks are dropped, also after bindings whose answer
        # fills the buffer.
        bad = bulk(b"\x00", b"\x64", [("1.3", NULL)] * 40 + [(tlv(0x06, b""), NULL)])
        ex("get-bulk with an empty name after 40 bindings", bad.encode(), no_answer)
        for level in ("message", "pdu", "list", "binding"):
            d = bytearray(big.encode() if level != "binding" else bulk(b"\x00", b"\x02", [(SYS[0], NULL)]).encode())
            ref = (big if level != "binding" else bulk(b"\x00", b"\x02", [(SYS[0], NULL)])).encode(
                tags={level: 0xEE})
            pos = ref.index(0xEE)
            if d[pos + 1] & 0x80:
                d[pos + 1 + (d[pos + 1] & 0x7F)] -= 1
            else:
                d[pos + 1] -= 1
            ex(f"get-bulk with a short {level} length", bytes(d), no_answer)
        ex("get-bulk with a non-repeaters that is no INTEGER",
           bulk(b"\x00", b"\x05", [(SYS[0], NULL)]).encode(parts={"status": b"\x04\x01\x00"}), no_answer)
        ex("get-bulk with an empty max-repetitions",
           bulk(b"\x00", b"\x05", [(SYS[0], NULL)]).encode(parts={"index": b"\x02\x00"}), no_answer)
        whole = bulk(b"\x01", b"\x05", [(SYS[0], NULL), (SYS[4], NULL)]).encode()
        for n in range(len(whole)):
            ex(f"cut get-bulk to {n}", whole[:n], no_answer)
        for tag in (0xA4, 0xA6, 0xA7, 0xA8):
            ex(f"v2c PDU {tag:#04x}", Msg(tag, [(SYS[0], NULL)], **v2).encode(), no_answer)
        # Set errors: the v2 statuses, the request echoed, nothing applied.
        # (An INTEGER beyond 32 bits, wrongValue, is in the agent's unit
        # tests: the echo of such a request is no SNMPv2 message that
        # pysnmp decodes.)
        led_on = (LED_CONTROL, integer(1))
        for label, failing, status in (
                ("wrong type", (SYS[5], integer(1)), 7),
                ("41-octet text", (SYS[5], tlv(0x04, b"L" * 41)), 8),
                ("missing object", ("1.3.6.1.2.1.1.9.0", tlv(0x04, b"x")), 17)):
            ex(f"v2c set: LED on, then a {label}", Msg(SET, [led_on, failing], **v2).encode(),
               answer(echoed(status, 2), version=1))
        ex("LED still off after the v2c sets", Msg(GET, [(LED_STATUS, NULL)], **v2).encode(),
           answer(values([rows[7]]), version=1))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    V2C = os.path.basename(PROGRAM).endswith("-v2c")
    unittest.main()
