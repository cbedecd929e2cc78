"""TCP on the emulated board: the firmware's stream sockets carried over the
link by k6300-bridge. The web build answers a table of URLs byte for byte as
the host web board does; faults (a client that vanishes, a half-closed
connection, more clients than sockets, the emulator restarted in the middle
of an answer, the bridge restarted under a running board) each end in a
defined state, with nothing left open on the bridge and the next client
served; the socket layer's sample server prints the host program's console.

Run: python3 emulated_tcp_test.py BIN_DIR TARGET_DIR [unittest arguments]
(BIN_DIR holds k6300-bridge, k6300-web, k6300-tcpserver and fyrnpack;
TARGET_DIR the images k6300-web.elf and k6300-tcpserver.elf)."""

import concurrent.futures
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

from emulated import EmulatedBoard, EmulatedWebBoard  # noqa: E402
from webboard import WebBoard  # noqa: E402

BIN = TARGET = None
SITE = os.path.join(HERE, "..", "web", "site")
IDLE_SECONDS = 3  # WEB_IDLE_SECONDS of webserver.h


def program(name):
    return os.path.join(BIN, name)


def image(name):
    return os.path.join(TARGET, name + ".elf")


def emulated_web(**kw):
    return EmulatedWebBoard(image("k6300-web"), program("k6300-bridge"), program("fyrnpack"), SITE, **kw)


def site_file(*parts):
    with open(os.path.join(SITE, *parts), "rb") as f:
        return f.read()


def request(path, method="GET"):
    return f"{method} {path} HTTP/1.1\r\nHost: board\r\n\r\n".encode()


def without_uptime(answer):
    """The answer with the sysUpTime cell of a page emptied: the two boards
    were started at different times."""
    return re.sub(rb'(<td id="sysUpTime">)\d+(</td>)', rb"\1\2", answer)


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def reset_close(s):
    """Closes s with a reset, as a client that vanishes."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def read_all(s):
    got = b""
    while True:
        try:
            part = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            return got, False
        if not part:
            return got, True
        got += part


# Requests asked of both boards: folders, case, query, fragment, %20, the top
# and a folder, a NUL, a 19- and a 20-byte name, HEAD, and each refusal.
URL_TABLE = [request(p) for p in (
    "/", "/index.htm", "/INDEX.HTM", "/css/Style.css", "/deep/down/css/style.css", "/img/logo.png?x=1#y",
    "/js/app.js#frag", "/docs/", "/missing.htm", "/sw%69tch.htm", "/a%20b.htm", "/a%00b", "/" + "n" * 15 + ".htm",
    "/" + "n" * 16 + ".htm", "/led?on=2")] + [
    request("/img/logo.png", "HEAD"), request("/", "DELETE"), b"GET / HTTP/9\r\n\r\n",
    b"GET /" + b"a" * 200 + b" HTTP/1.1\r\n\r\n", b"GET / HTTP/1.1\r\nX-Filler: " + b"f" * 5000 + b"\r\n\r\n"]


class Web(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = emulated_web()
        cls.board.start()

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)

    def test_url_table_answers_as_the_host_web_board(self):
        with WebBoard(program("k6300-web"), SITE) as host:
            for req in URL_TABLE:
                self.assertEqual(without_uptime(self.board.exchange(req)), without_uptime(host.exchange(req)),
                                 req[:60])

    def test_larger_answers_and_clients_at_once(self):
        logo, style = site_file("img", "logo.png"), site_file("css", "style.css")

        def fetch(i):
            path, want = ("/img/logo.png", logo) if i % 2 else ("/css/style.css", style)
            return self.board.exchange(request(path)).endswith(b"\r\n\r\n" + want)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.assertTrue(all(pool.map(fetch, range(40))))

    def test_half_closed_client_still_gets_its_answer(self):
        with socket.create_connection(("127.0.0.1", self.board.port), timeout=10) as s:
            s.sendall(request("/css/style.css"))
            s.shutdown(socket.SHUT_WR)
            got, closed = read_all(s)
        self.assertTrue(closed)
        self.assertTrue(got.endswith(b"\r\n\r\n" + site_file("css", "style.css")), got[:80])


class Faults(unittest.TestCase):
    """Each fault leaves the bridge with the descriptors it had and the board
    serving the next client."""

    def setUp(self):
        self.board = emulated_web()
        self.board.start()
        self.style = site_file("css", "style.css")
        self.served()  # the board's first answer, before counting descriptors
        self.fds = self.quiet_fds()

    def tearDown(self):
        self.board.__exit__(None, None, None)

    def served(self):
        got = self.board.exchange(request("/css/style.css"))
        self.assertTrue(got.startswith(b"HTTP/1.1 200 OK") and got.endswith(self.style), got[:80])

    def quiet_fds(self):
        """The bridge's descriptors once the count has held for half a second
        (the last client's connection may still be closing)."""
        last, since = None, time.monotonic()
        while time.monotonic() - since < 0.5:
            n = open_fds(self.board.bridge.pid)
            if n != last:
                last, since = n, time.monotonic()
            time.sleep(0.05)
        return last

    def settled(self, timeout=IDLE_SECONDS + 5):
        """The bridge back at its descriptors (every client gone), in time."""
        deadline = time.monotonic() + timeout
        while open_fds(self.board.bridge.pid) != self.fds and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(open_fds(self.board.bridge.pid), self.fds)

    def test_vanished_clients(self):
        # One vanishes mid-request, one after connecting, one while its answer is on its way.
        a = socket.create_connection(("127.0.0.1", self.board.port))
        a.sendall(b"GET /css/sty")
        b = socket.create_connection(("127.0.0.1", self.board.port))
        c = socket.create_connection(("127.0.0.1", self.board.port))
        c.sendall(request("/img/logo.png"))
        time.sleep(0.2)
        for s in (a, b, c):
            reset_close(s)
        self.served()
        self.settled()
        self.served()

    def test_more_clients_than_sockets_wait_their_turn(self):
        # Eight silent clients hold every socket; a ninth waits in the
        # bridge's backlog until the board's idle timeout frees one.
        holders = [socket.create_connection(("127.0.0.1", self.board.port)) for _ in range(8)]
        try:
            time.sleep(0.5)
            started = time.monotonic()
            self.served()
            self.assertGreater(time.monotonic() - started, IDLE_SECONDS / 2)
            for s in holders:  # the board has closed each of them
                s.settimeout(IDLE_SECONDS + 5)
                self.assertEqual(read_all(s), (b"", True))
        finally:
            for s in holders:
                s.close()
        self.settled()

    def test_emulator_restarted_in_the_middle_of_an_answer(self):
        # A client whose answer is cut by the emulator's end is ended too (a
        # reset or an end of file, never a hang); the new run serves.
        s = socket.create_connection(("127.0.0.1", self.board.port), timeout=10)
        s.sendall(request("/"))
        time.sleep(0.05)
        self.board.stop_process("qemu")
        read_all(s)
        s.close()
        seen = len(self.board.bridge_stderr())
        self.board.start_qemu()
        self.assertTrue(self.board.wait_web(after=seen), self.board.bridge_stderr())
        self.served()
        self.settled()

    def test_bridge_restarted_under_a_running_board(self):
        with socket.create_connection(("127.0.0.1", self.board.port), timeout=10) as s:
            s.sendall(b"GET /css/")  # left open when the bridge goes
            self.board.restart_bridge()
            self.assertTrue(self.board.wait_web(), self.board.bridge_stderr())
            self.assertEqual(read_all(s)[0], b"")
        self.served()
        self.fds = self.quiet_fds()
        self.served()
        self.settled()


class TcpServer(unittest.TestCase):
    """The socket layer's sample server prints the host program's trace;
    as on the host board it never gives the chip a listen command, so a
    client to its port is refused on both."""

    def test_console_and_client_as_the_host_program(self):
        host = subprocess.run([program("k6300-tcpserver")], capture_output=True, timeout=30,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, K6300_TCPSERVER_PASSES="1"))
        with EmulatedBoard(image("k6300-tcpserver"), program("k6300-bridge"), agent=False) as board:
            self.assertTrue(board.wait_console(lambda c: c.count("\r\n") >= 3), board.console())
            time.sleep(0.5)
            self.assertEqual(board.console().encode("latin-1"), host.stdout)
            offset = board.udp_port - 161
            self.assertNotIn("listening on tcp", board.bridge_stderr())
            # The sample's port on the host, unless another program holds it.
            with socket.socket() as probe:
                try:
                    probe.bind(("127.0.0.1", 1100 + offset))
                    taken = False
                except OSError:
                    taken = True
            if not taken:
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", 1100 + offset), timeout=5)


if __name__ == "__main__":
    BIN, TARGET = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
