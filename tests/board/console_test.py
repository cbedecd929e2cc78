"""The console of k6300-snmp on a pipe, as a logger or `| less` gives it: a
reader that keeps up gets every byte; a reader that stalls or goes away never
stops the agent from answering, and standard error says what was lost.

Run: /usr/bin/python3 console_test.py BIN_DIR [unittest arguments]
"""

import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

import ber  # noqa: E402
import boardproc  # noqa: E402

BIN = None
SYS_DESCR = "1.3.6.1.2.1.1.1.0"
AGENT_BANNER = b"\r\nStarted Qorvane SNMP Agent Demo Program... "


class PipedBoard:
    """k6300-snmp with its standard output a pipe the test reads (or not)."""

    def __init__(self, test):
        self.dir = tempfile.TemporaryDirectory(prefix="k6300-console-")
        test.addCleanup(self.dir.cleanup)
        self.err_path = os.path.join(self.dir.name, "stderr")
        for _ in range(5):  # the free port may be taken before the board binds it
            self.port = boardproc.free_udp_port()
            env = {k: v for k, v in os.environ.items() if not k.startswith("K6300_")}
            env["K6300_PORT_OFFSET"] = str(self.port - 161)
            with open(self.err_path, "wb") as err:
                self.proc = subprocess.Popen([os.path.join(BIN, "k6300-snmp")], env=env, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.PIPE, stderr=err)
            test.addCleanup(self.stop)
            if self.wait_stderr(lambda e: "listening on" in e or self.proc.poll() is not None, 15):
                if self.proc.poll() is None:
                    break
            self.stop()
        else:
            raise RuntimeError("board did not start: " + self.stderr())
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(2.0)
        test.addCleanup(self.sock.close)
        self.exchanges = []  # (request, response) in order

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait_stderr(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.stderr()):
                return True
            time.sleep(0.02)
        return predicate(self.stderr())

    def ask(self, request_id):
        request = ber.message(ber.GET, [(SYS_DESCR, ber.null())], request_id=request_id)
        self.sock.sendto(request, ("127.0.0.1", self.port))
        response, _ = self.sock.recvfrom(65535)  # a timeout fails the test
        self.exchanges.append((request, response))

    def expected_console(self, startup):
        dumps = "".join(ber.dump("\r\nRequest: ", q) + ber.dump("\r\nResponse: ", r) for q, r in self.exchanges)
        return startup + AGENT_BANNER + dumps.encode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)
        if self.proc.stdout and not self.proc.stdout.closed:
            self.proc.stdout.close()


class Reader(threading.Thread):
    """Reads the pipe to its end."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.data = bytearray()
        self.lock = threading.Lock()
        self.start()

    def run(self):
        while True:
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def wait_for(self, length, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.data) >= length:
                    return bytes(self.data)
            time.sleep(0.02)
        with self.lock:
            return bytes(self.data)


def startup_text(console):
    """The board's start-up text: everything before the agent's banner."""
    return console[:console.index(AGENT_BANNER)]


class Console(unittest.TestCase):
    def test_a_reader_that_keeps_up_gets_every_byte(self):
        board = PipedBoard(self)
        reader = Reader(board.proc.stdout)
        for i in range(400):
            board.ask(i + 1)
        got = reader.wait_for(1)
        want = board.expected_console(startup_text(got))
        self.assertEqual(reader.wait_for(len(want)), want)
        self.assertEqual(board.stderr().count("dropped"), 0, board.stderr())

    def test_a_stalled_reader_loses_the_oldest_bytes_and_the_agent_keeps_answering(self):
        board = PipedBoard(self)
        # The start-up text is read first, as any reader reads it: the stall
        # begins after it. Otherwise a console thread slow to get going (a
        # loaded machine, the sanitizer build) may drop it from the buffer
        # before the pipe took anything, and the test would not know the
        # beginning of what the board wrote.
        early = bytearray()
        deadline = time.monotonic() + 15
        while AGENT_BANNER not in early and time.monotonic() < deadline:
            if select.select([board.proc.stdout], [], [], 0.5)[0]:
                chunk = os.read(board.proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                early += chunk
        self.assertTrue(early.endswith(AGENT_BANNER), early)
        # Nobody reads now: far more console text than the pipe and the
        # board's buffer hold together. Every request is still answered in turn.
        for i in range(3000):
            board.ask(i + 1)
        reader = Reader(board.proc.stdout)
        self.assertTrue(board.wait_stderr(lambda e: "dropped" in e, 10), board.stderr())
        line = re.fullmatch(r"k6300-snmp: listening on [^\n]*\nk6300-snmp: console: (\d+) bytes dropped: "
                            r"reader too slow\n", board.stderr())
        self.assertIsNotNone(line, board.stderr())
        dropped = int(line.group(1))
        want = board.expected_console(startup_text(bytes(early)))
        got = bytes(early) + reader.wait_for(len(want) - dropped - len(early))
        # What arrived is the oldest part (what the pipe took before the
        # stall) and the newest (what the board held), and the count on
        # standard error is exactly what is missing in between.
        self.assertEqual(len(got) + dropped, len(want))
        head = 0
        while head < len(got) and got[head] == want[head]:
            head += 1
        self.assertGreater(head, 0)
        self.assertEqual(got[head:], want[len(want) - (len(got) - head):])
        board.ask(9999)  # and it goes on

    def test_a_vanished_reader_is_told_once_and_the_agent_keeps_answering(self):
        board = PipedBoard(self)
        board.proc.stdout.close()
        for i in range(300):
            board.ask(i + 1)
        self.assertTrue(board.wait_stderr(lambda e: "console:" in e, 5), board.stderr())
        self.assertIsNone(board.proc.poll())
        self.assertRegex(board.stderr(), r"^k6300-snmp: listening on [^\n]*\n"
                         r"k6300-snmp: console: standard output has no reader any more; "
                         r"the board goes on without its console\n$")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
