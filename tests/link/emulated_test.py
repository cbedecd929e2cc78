"""The board's firmware, built for the Cortex-M3, on the emulated board
behind k6300-bridge, against real managers and against the host board:
net-snmp's snmpget, snmpwalk and snmpset; the shared request vectors
answered byte for byte as the host board answers them (but for the uptime's
value); the console as the host board prints it; the uptime against emulated
time; and the bridge's own rules, with a test standing in for the board.

Run: python3 emulated_test.py BIN_DIR TARGET_DIR [unittest arguments]
(BIN_DIR holds k6300-bridge, k6300-snmp and k6300-wol; TARGET_DIR the
firmware images k6300-snmp.elf and k6300-wol.elf)."""

import os
import random
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "vectors"))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
sys.dont_write_bytecode = True  # keep the source tree clean

import ber  # noqa: E402
import gen_snmp_vectors  # noqa: E402
from board import BANNER, DESCR, Board, parse_netsnmp_lines  # noqa: E402
from boardproc import BoardProcess, free_udp_port  # noqa: E402
from emulated import EmulatedBoard  # noqa: E402
from mib import LED_CONTROL, LED_STATUS, ROWS, SYS_DESCR, SYS_SERVICES, SYS_UPTIME  # noqa: E402

BIN = TARGET = None
UPTIME_NAME = ber.oid_content(SYS_UPTIME)


def program(name):
    return os.path.join(BIN, name)


def image(name):
    return os.path.join(TARGET, name + ".elf")


def emulated_snmp(**kw):
    return EmulatedBoard(image("k6300-snmp"), program("k6300-bridge"), **kw)


def same_but_uptime(a, b):
    """True when two answers are equal element for element, with the same
    length forms, except the contents of a TimeTicks value named sysUpTime.
    Answers the agent may build from unusual requests are compared as raw
    octets when they are no BER tree."""
    if a == b:
        return True

    def walk(x, xs, xe, y, ys, ye):
        cx, cy = ber.children(x, xs, xe), ber.children(y, ys, ye)
        if len(cx) != len(cy):
            return False
        previous = None
        for (tx, sx, ex, wx), (ty, sy, ey, wy) in zip(cx, cy):
            if tx != ty or wx != wy:
                return False
            if tx in ber.CONSTRUCTED:
                if not walk(x, sx, ex, y, sy, ey):
                    return False
            elif not (tx == ber.TIMETICKS and previous == UPTIME_NAME) and x[sx:ex] != y[sy:ey]:
                return False
            previous = x[sx:ex] if tx == ber.OID else None
        return True

    try:
        return walk(a, 0, len(a), b, 0, len(b))
    except ber.BerError:
        return False


class NetSnmp(unittest.TestCase):
    """snmpget, snmpwalk and snmpset against the ARM binary."""

    @classmethod
    def setUpClass(cls):
        cls.board = emulated_snmp().__enter__()
        # The walk first, while both boards are as they start.
        cls.walk = cls.board.netsnmp("snmpwalk", "1.3.6")

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)

    def test_get(self):
        rc, out, err = self.board.netsnmp("snmpget", SYS_DESCR, SYS_UPTIME, SYS_SERVICES)
        self.assertEqual(rc, 0, err)
        rows = parse_netsnmp_lines(out)
        self.assertEqual(rows[0], (SYS_DESCR, "STRING", f'"{DESCR}"'))
        self.assertEqual(rows[1][1], "Timeticks")
        self.assertEqual(rows[2], (SYS_SERVICES, "INTEGER", "5"))

    def test_walk_gives_the_host_boards_nine_rows(self):
        rc, out, err = self.walk
        self.assertEqual(rc, 0, err)
        rows = parse_netsnmp_lines(out)
        self.assertEqual([r[0] for r in rows], ROWS)
        with Board(program("k6300-snmp")) as host:
            rc, host_out, err = host.netsnmp("snmpwalk", "1.3.6")
        self.assertEqual(rc, 0, err)
        host_rows = parse_netsnmp_lines(host_out)
        uptime = ROWS.index(SYS_UPTIME)
        self.assertEqual(rows[:uptime] + rows[uptime + 1:], host_rows[:uptime] + host_rows[uptime + 1:])
        self.assertEqual(rows[uptime][1], "Timeticks")

    def test_set_switches_led3(self):
        for value, status, trace in ((1, "LED On", "[board] LED3 on"), (0, "LED Off", "[board] LED3 off"),
                                     (256, "LED On", "[board] LED3 on")):
            before = self.board.bridge_stderr().count(trace)
            rc, out, err = self.board.netsnmp("snmpset", LED_CONTROL, "i", str(value))
            self.assertEqual(rc, 0, err)
            self.assertEqual(parse_netsnmp_lines(out), [(LED_CONTROL, "INTEGER", str(value))])
            rc, out, err = self.board.netsnmp("snmpget", LED_STATUS, LED_CONTROL)
            self.assertEqual(parse_netsnmp_lines(out),
                             [(LED_STATUS, "STRING", f'"{status}"'), (LED_CONTROL, "INTEGER", str(value))])
            # The board's LED event reached the bridge before the answer did.
            self.assertEqual(self.board.bridge_stderr().count(trace), before + 1)


class Vectors(unittest.TestCase):
    """Every shared request vector, in order, to a fresh emulated board and a
    fresh host board: the same answers, or the same silence."""

    def test_answers_equal_the_host_boards(self):
        with emulated_snmp() as target, Board(program("k6300-snmp")) as host:
            for name, request, expected in gen_snmp_vectors.vectors:
                with self.subTest(vector=name):
                    # The datagrams before the answer to a probe sent behind
                    # the request: the request's answer, or none.
                    got = Board.answers_before_probe(target, request, timeout=10)
                    want = host.answers_before_probe(request)
                    self.assertEqual(len(got), len(want))
                    self.assertEqual(len(got), 1 if expected else 0)
                    for g, w in zip(got, want):
                        self.assertTrue(same_but_uptime(g, w), f"\ntarget {g.hex()}\nhost   {w.hex()}")
                        self.assertTrue(same_but_uptime(g, expected), f"\ntarget {g.hex()}\nwant   {expected.hex()}")


class Console(unittest.TestCase):
    """Both builds print on the emulated board's console what the host board
    prints, octet for octet."""

    def test_snmp_build(self):
        with emulated_snmp() as target:
            target_text = target.console()
        with Board(program("k6300-snmp")) as host:
            host.stop()
            host_text = host.console()
        self.assertIn(BANNER, host_text)
        cut = host_text.index(BANNER) + len(BANNER)
        self.assertEqual(target_text[:cut], host_text[:cut])

    def test_wol_build(self):
        closing = "SMTP Client using K6300\r\n----------------------------------- "
        with EmulatedBoard(image("k6300-wol"), program("k6300-bridge"), agent=False) as target:
            self.assertTrue(target.wait_console(lambda text: text.endswith(closing)), repr(target.console()))
            # Two LED events: LED 3 and LED 4 on, nothing else. They cross the
            # serial link after the console's last line: wait for them, then
            # a moment more for any third.
            deadline = time.monotonic() + 10
            while target.bridge_stderr().count("[board] LED") < 2 and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.3)
            self.assertEqual(target.bridge_stderr().count("[board] LED"), 2, target.bridge_stderr())
            target_text = target.console()
        host = BoardProcess(program("k6300-wol"), drop=["K6300_TRACE_LEDS"])
        host.launch()
        try:
            deadline = time.monotonic() + 15
            while not host.console().endswith(closing) and time.monotonic() < deadline:
                time.sleep(0.05)
        finally:
            host.stop()
        self.assertEqual(target_text, host.console())


class Uptime(unittest.TestCase):
    """sysUpTime advances by 100 per second of emulated time (a second of the
    board's tick: 1002 ticks of 1.001 ms)."""

    def uptime(self, board):
        request = ber.message(ber.GET, [(SYS_UPTIME, ber.null())])
        answer = board.exchange(request, timeout=5)
        self.assertIsNotNone(answer)
        (_, tag, value), = ber.parse_message(answer)["bindings"]
        self.assertEqual(tag, ber.TIMETICKS)
        return ber.unsigned(value)

    def edge(self, board, width=0.15):
        """Polls until the uptime steps: (emulated time before the step, after
        it, the uptime after). Steps seen only within a wider window of
        emulated time than width are passed over, up to ten of them."""
        best = None
        for _ in range(10):
            before, value = board.emulated_seconds(), self.uptime(board)
            for _ in range(1000):
                now = board.emulated_seconds()
                current = self.uptime(board)
                if current != value:
                    break
                before = now
            else:
                self.fail("the uptime never moved")
            found = (before, board.emulated_seconds(), current)
            if best is None or found[1] - found[0] < best[1] - best[0]:
                best = found
            if best[1] - best[0] <= width:
                break
        return best

    def test_rate(self):
        with emulated_snmp(icount=True) as board:
            a0, a1, ua = self.edge(board)
            time.sleep(5)
            b0, b1, ub = self.edge(board)
        self.assertGreaterEqual(ub - ua, 400)
        self.assertEqual(ua % 100, 0)
        self.assertEqual(ub % 100, 0)
        seconds = (ub - ua) / 100 * 1002 * 0.001001
        # The two steps lie within [a0, a1] and [b0, b1]; the clock reading
        # carries a millisecond or two of its own.
        slack = 0.02
        self.assertLessEqual(b0 - a1 - slack, seconds, (a0, a1, b0, b1, ua, ub))
        self.assertGreaterEqual(b1 - a0 + slack, seconds, (a0, a1, b0, b1, ua, ub))


class Gdb(unittest.TestCase):
    """gdb-multiarch on the emulator's gdb stub, as the README shows: the
    firmware stops in snmpdaemon, reached from UserSnmpDemo and main, after
    the ten blinks waited out their 1000 ms on the tick."""

    def test_break_in_the_agent(self):
        with tempfile.TemporaryDirectory(prefix="k6300-gdb-") as scratch:
            for _ in range(5):  # the port picked may be taken before QEMU binds it
                port = free_udp_port()  # a free UDP port is most likely a free TCP one too
                with open(os.path.join(scratch, "qemu.out"), "wb") as out:
                    qemu = subprocess.Popen(
                        ["qemu-system-arm", "-M", "netduino2", "-display", "none", "-monitor", "none",
                         "-serial", "null", "-serial", "null", "-semihosting-config", "enable=on,target=native",
                         "-S", "-gdb", f"tcp:127.0.0.1:{port}", "-kernel", image("k6300-snmp")],
                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
                time.sleep(0.3)
                if qemu.poll() is None:
                    break
            try:
                r = subprocess.run(
                    ["gdb-multiarch", "-nx", "-batch", "-ex", f"target remote 127.0.0.1:{port}",
                     "-ex", "break snmpdaemon", "-ex", "continue", "-ex", "bt",
                     "-ex", "print Timer2_Counter + 1002 * my_time", image("k6300-snmp")],
                    capture_output=True, text=True, timeout=60)
            finally:
                qemu.kill()
                qemu.wait(timeout=5)
        self.assertIn("Breakpoint 1, snmpdaemon ()", r.stdout, r.stdout + r.stderr)
        frames = [line for line in r.stdout.splitlines() if line.startswith("#")]
        self.assertEqual([f.split(" in ")[-1].split(" (")[0] if " in " in f else f.split()[1] for f in frames[:3]],
                         ["snmpdaemon", "UserSnmpDemo", "target_main"], frames)
        ticks = int(next(line for line in r.stdout.splitlines() if line.startswith("$1 = ")).split("=")[1])
        # The bring-up's delays come to 1000 ticks. The tick follows the wall
        # clock, so the emulator's own time outside the delays (longer on a
        # loaded machine) counts too; a tick running at twice its rate would
        # pass 2000.
        self.assertGreaterEqual(ticks, 1000)
        self.assertLess(ticks, 2000)


def frame(kind, addr, port, payload):
    body = bytes([kind]) + socket.inet_aton(addr) + struct.pack(">HH", port, len(payload)) + payload
    crc = 0xFFFF
    for octet in body:
        crc ^= octet << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return b"\x7e\xa5" + body + struct.pack(">H", crc)


class LinkPeer:
    """The test in the board's place on the bridge's link socket: frames in
    and out, doorbell octets between frames skipped."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.data = b""

    def close(self):
        self.sock.close()

    def sendall(self, data):
        self.sock.sendall(data)

    def read_frame(self, timeout=5.0):
        """One frame from the bridge: (kind, address, port, payload)."""
        self.sock.settimeout(timeout)
        while True:
            self.data = self.data.lstrip(b"\x00")
            if len(self.data) >= 11 and len(self.data) >= 13 + struct.unpack(">H", self.data[9:11])[0]:
                break
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("the bridge closed the link")
            self.data += chunk
        d = self.data
        n = struct.unpack(">H", d[9:11])[0]
        one, self.data = d[:13 + n], d[13 + n:]
        got = one[2], socket.inet_ntoa(one[3:7]), struct.unpack(">H", one[7:9])[0], one[11:11 + n]
        assert one[:2] == b"\x7e\xa5" and frame(*got) == one, one
        return got

    def doorbells(self, timeout):
        """Doorbell octets that arrive within timeout, and no frame."""
        self.sock.settimeout(timeout)
        try:
            self.data += self.sock.recv(4096)
        except socket.timeout:
            pass
        rung = len(self.data) - len(self.data.lstrip(b"\x00"))
        self.data = self.data[rung:]
        return rung


class Ring:
    """One of the bridge's ring files, read or written as the board does."""

    SIZE, DATA = 32768, 16

    def __init__(self, path, mine_at):
        self.path, self.mine_at, self.mine = path, mine_at, 0

    def counter(self, at):
        with open(self.path, "rb") as f:
            f.seek(at)
            return struct.unpack(">I", f.read(4))[0]

    def set_mine(self, value):
        self.mine = value
        with open(self.path, "r+b") as f:
            f.seek(self.mine_at)
            f.write(struct.pack(">I", value))

    def put(self, data):
        with open(self.path, "r+b") as f:
            for i, octet in enumerate(data):
                f.seek(self.DATA + (self.mine + i) % self.SIZE)
                f.write(bytes([octet]))
        self.set_mine(self.mine + len(data))

    def take(self):
        written = self.counter(0)
        with open(self.path, "rb") as f:
            out = b""
            for n in range(self.mine, written):
                f.seek(self.DATA + n % self.SIZE)
                out += f.read(1)
        self.set_mine(written)
        return out


def free_board_port(offset):
    """A board TCP port whose host port, port + offset, is free now."""
    for _ in range(50):
        port = random.randint(max(1, 1 - offset), min(65535, 65535 - offset))
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port + offset))
                return port
            except OSError:
                continue
    raise RuntimeError("no free host port for a board port at offset %d" % offset)


class Bridge(unittest.TestCase):
    """The bridge with the test in the board's place on the link: it sends
    answers only to the manager that asked, recently, and finds frames again
    after noise on the line."""

    def setUp(self):
        self.bridge = EmulatedBoard("", program("k6300-bridge"), agent=False)
        self.bridge.start_bridge()
        self.link = LinkPeer(self.bridge.path("link"))
        self.managers = []
        # Each connection is first offered the rings (with the session's
        # number in the address field), which this board leaves alone: the
        # frames stay on the line.
        kind, self.session, generation, path = self.link.read_frame()
        self.assertEqual((kind, generation, path), (3, 1, self.bridge.path("link").encode()))

    def tearDown(self):
        self.link.close()
        for m in self.managers:
            m.close()
        self.bridge.__exit__(None, None, None)

    def manager(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(0.5)
        self.managers.append(s)
        return s

    def received(self, s):
        try:
            return s.recv(65535)
        except socket.timeout:
            return None

    def test_answers_go_only_to_the_manager_that_asked(self):
        asking, silent = self.manager(), self.manager()
        asking.sendto(b"request", ("127.0.0.1", self.bridge.port))
        kind, addr, port, payload = self.link.read_frame()
        self.assertEqual((kind, addr, port, payload), (1, "127.0.0.1", asking.getsockname()[1], b"request"))
        # To a port that never asked, on the same address: nothing is sent.
        self.link.sendall(frame(1, "127.0.0.1", silent.getsockname()[1], b"unasked"))
        # Noise, then a frame with a bad check, then the real answer.
        bad = bytearray(frame(1, addr, port, b"damaged"))
        bad[-1] ^= 1
        self.link.sendall(b"\x7e\x00\xa5" + bytes(bad) + frame(1, addr, port, b"answer"))
        self.assertEqual(self.received(asking), b"answer")
        self.assertIsNone(self.received(asking))
        self.assertIsNone(self.received(silent))
        self.assertIn(f"answer to 127.0.0.1:{silent.getsockname()[1]} not sent", self.bridge.bridge_stderr())

    def frames_until_quiet(self, quiet=0.5):
        """The frames the bridge writes until it has been quiet for a while."""
        self.link.sock.settimeout(quiet)
        data, self.link.data = self.link.data, b""
        try:
            while chunk := self.link.sock.recv(65536):
                data += chunk
        except socket.timeout:
            pass
        frames = []
        while len(data) >= 13:
            n = struct.unpack(">H", data[9:11])[0]
            frames.append((socket.inet_ntoa(data[3:7]), struct.unpack(">H", data[7:9])[0], data[11:11 + n]))
            data = data[13 + n:]
        return frames

    def test_a_thousand_senders_leave_a_waiting_manager_its_answer(self):
        m = self.manager()
        m.sendto(b"request", ("127.0.0.1", self.bridge.port))
        self.assertEqual(self.link.read_frame()[3], b"request")
        # 1,000 senders on ports of their own, one datagram each, in rounds
        # that the bridge's receive buffer holds.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft != resource.RLIM_INFINITY and soft < 1100:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(1100, hard), hard))
        flood = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(1000)]
        self.managers.extend(flood)
        for i, s in enumerate(flood):
            s.sendto(b"flood", ("127.0.0.1", self.bridge.port))
            if i % 100 == 99:
                time.sleep(0.02)
        passed = self.frames_until_quiet()
        # The table is full once the first 255 of them wait with the manager.
        self.assertEqual(len(passed), 255)
        self.assertIn("not passed on: all 256 managers in the table wait", self.bridge.bridge_stderr())
        self.link.sendall(frame(1, "127.0.0.1", m.getsockname()[1], b"answer"))
        self.assertEqual(self.received(m), b"answer")

    def test_datagrams_the_chip_cannot_hold_stay_off_the_link(self):
        m = self.manager()
        for size in (0, 2049, 2048):
            m.sendto(b"x" * size, ("127.0.0.1", self.bridge.port))
        kind, _, _, payload = self.link.read_frame()
        self.assertEqual((kind, len(payload)), (1, 2048))

    def test_led_events_are_traced(self):
        self.link.sendall(frame(2, "0.0.0.0", 0, b"\x03\x01") + frame(2, "0.0.0.0", 0, b"\x04\x00"))
        self.assertTrue(self.bridge.wait_console(lambda _: "[board] LED4 off" in self.bridge.bridge_stderr(), 5))
        self.assertIn("[board] LED3 on\n[board] LED4 off\n", self.bridge.bridge_stderr())

    def tcp_frame(self, kind, s, extra=b"", port=0):
        return frame(kind, "0.0.0.0", port, bytes([s]) + extra)

    def tcp_frames(self, want, timeout=5.0):
        """Frames from the bridge until want (a kind) comes; returns them all."""
        got = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got.append(self.link.read_frame(timeout=max(0.1, deadline - time.monotonic())))
            if got[-1][0] == want:
                return got
        raise AssertionError(f"no frame of kind {want}: {got}")

    def test_tcp_streams_keep_to_the_windows(self):
        """A socket's wait opens a listener on its port + the offset; the
        client's octets go to the board only as far as its window and its
        credits reach, the board's to the client, and each side's close is
        told to the other."""
        # A board port whose host port (+ the bridge's offset) is free now.
        offset = self.bridge.udp_port - 161
        port = free_board_port(offset)
        self.link.sendall(self.tcp_frame(5, 2, struct.pack(">HB", 10, 7), port=port))  # socket 2, window 10, seq 7
        deadline = time.monotonic() + 5
        while "listening on tcp" not in self.bridge.bridge_stderr() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn(f"listening on tcp 127.0.0.1:{port + offset} (the board's port {port})",
                      self.bridge.bridge_stderr())
        client = socket.create_connection(("127.0.0.1", port + offset), timeout=5)
        try:
            kind, addr, cport, payload = self.link.read_frame()
            self.assertEqual((kind, addr, cport), (6, "127.0.0.1", client.getsockname()[1]))
            self.assertEqual((payload[0], payload[3]), (2, 7))  # socket 2, the wait's number
            board_window = struct.unpack(">H", payload[1:3])[0]
            client.sendall(b"x" * 25)
            data = b""
            for f in self.tcp_frames(7):
                data += f[3][1:] if f[0] == 7 else b""
            time.sleep(0.3)  # nothing more may come: the window is used up
            self.assertEqual(self.link.doorbells(0.2), 0)
            self.assertEqual(len(self.link.data), 0)
            self.assertEqual(data, b"x" * 10)
            self.link.sendall(self.tcp_frame(8, 2, struct.pack(">H", 15)))  # the board took them: 15 more
            while len(data) < 25:
                data += self.link.read_frame()[3][1:]
            self.assertEqual(data, b"x" * 25)
            # The board's octets reach the client, which gives them back as credit.
            self.link.sendall(self.tcp_frame(7, 2, b"answer"))
            self.assertEqual(client.recv(100), b"answer")
            credit = self.tcp_frames(8)[-1]
            self.assertEqual(credit[3], bytes([2]) + struct.pack(">H", 6))
            self.assertLessEqual(6, board_window)
            # The client closes its side; the board may still send, then closes.
            client.shutdown(socket.SHUT_WR)
            self.assertEqual(self.tcp_frames(9)[-1][3], bytes([2]))
            self.link.sendall(self.tcp_frame(7, 2, b"last") + self.tcp_frame(9, 2))
            got = b""
            while part := client.recv(100):
                got += part
            self.assertEqual(got, b"last")
        finally:
            client.close()
        # A second client while no socket waits stays in the backlog; the
        # board's next wait takes it, and the board's reset ends it.
        late = socket.create_connection(("127.0.0.1", port + offset), timeout=5)
        try:
            time.sleep(0.3)
            self.link.sendall(self.tcp_frame(5, 4, struct.pack(">HB", 10, 1), port=port))
            kind, _, cport, payload = self.tcp_frames(6)[-1]
            self.assertEqual((kind, cport, payload[0]), (6, late.getsockname()[1], 4))
            self.link.sendall(self.tcp_frame(10, 4))
            with self.assertRaises(ConnectionResetError):
                late.recv(100)
        finally:
            late.close()

    def test_frames_move_to_the_rings_the_board_takes(self):
        """Once the board answers the offer, datagrams come in the down ring
        with a doorbell on the line, and the board's frames go in the up ring;
        a board that asks again gets a new offer of the same session, with
        the rings emptied."""
        m = self.manager()
        down = Ring(self.bridge.path("link") + ".down", 4)
        up = Ring(self.bridge.path("link") + ".up", 0)
        self.link.sendall(frame(4, "0.0.0.0", 1, b""))  # generation 1 taken
        deadline = time.monotonic() + 5
        got = b""
        while not got and time.monotonic() < deadline:
            m.sendto(b"request", ("127.0.0.1", self.bridge.port))
            time.sleep(0.05)
            got = down.take()
        self.assertTrue(got.startswith(frame(1, "127.0.0.1", m.getsockname()[1], b"request")), got)
        self.assertGreater(self.link.doorbells(1.0), 0)
        up.put(frame(1, "127.0.0.1", m.getsockname()[1], b"answer") + frame(2, "0.0.0.0", 0, b"\x04\x01"))
        self.link.sendall(b"\x00")
        self.assertEqual(self.received(m), b"answer")
        self.assertTrue(self.bridge.wait_console(lambda _: "[board] LED4 on" in self.bridge.bridge_stderr(), 5))
        # Asking again: a second offer, the bridge's counters back at zero.
        self.link.sendall(frame(3, "0.0.0.0", 0, b""))
        self.assertEqual(self.link.read_frame(), (3, self.session, 2, self.bridge.path("link").encode()))
        self.assertEqual((down.counter(0), up.counter(4)), (0, 0))
        # Until the board takes it, datagrams come on the line again.
        m.sendto(b"again", ("127.0.0.1", self.bridge.port))
        self.assertEqual(self.link.read_frame()[3], b"again")


if __name__ == "__main__":
    BIN, TARGET = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
