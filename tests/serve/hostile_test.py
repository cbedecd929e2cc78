"""`fyrnpack serve` against hostile and careless clients, over raw sockets:
a Host header naming another machine (DNS rebinding), slowloris connections,
a request with endless headers, a many-part Range, pipelined requests, idle
connections and a burst of connections whose memory must come back; and a
symbolic link in the served folder that leads outside it.

Run: /usr/bin/python3 hostile_test.py FYRNPACK [unittest arguments]
"""

import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

import browser_test
from browser_test import SITE, Server

# The server's limits as its help states them; each test below checks one.
HEADER_DEADLINE = 5.0   # seconds for a request's header, idle time before it included
FIELD_BYTES = 4096      # after it, to the empty line's end (the board's)
HEADER_FIELDS = 100


class Conn:
    """One raw connection with a buffer, and an HTTP/1.1 response reader."""

    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed with %d bytes unread" % len(self.buf))
        self.buf += chunk

    def response(self, head=False):
        """(status, {lower-case name: value}, body) of the next answer."""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        top, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = top.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        length = 0 if head else int(fields.get("content-length", "0"))
        while len(self.buf) < length:
            self._fill()
        body, self.buf = self.buf[:length], self.buf[length:]
        return status, fields, body

    def closed_within(self, seconds):
        """True when the server closes the connection (EOF or reset) within seconds."""
        self.sock.settimeout(seconds)
        try:
            while self.sock.recv(65536):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def get(host, path="/", extra=""):
    return ("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (path, host, extra)).encode("latin-1")


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="fyrnpack-serve-hostile-")
        cls.site = os.path.join(cls.tmp.name, "site")
        shutil.copytree(SITE, cls.site)
        # A 50 KB file for the ranges.
        with open(os.path.join(cls.site, "big.txt"), "wb") as f:
            f.write(bytes(range(256)) * 200)
        cls.server = Server([cls.site], cls.tmp.name)
        cls.host = "127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        log = cls.server.log()
        cls.tmp.cleanup()
        assert status == 0, log

    def conn(self):
        c = Conn(self.server.port)
        self.addCleanup(c.close)
        return c

    def ask(self, request, head=False):
        c = self.conn()
        c.send(request)
        return c.response(head)

    def assertServes(self):
        status, _, body = self.ask(get(self.host, "/index.htm"))
        self.assertEqual(status, 200, self.server.log())
        with open(os.path.join(self.site, "index.htm"), "rb") as f:
            self.assertEqual(body, f.read())

    def test_host_must_name_this_server(self):
        port = self.server.port
        cases = [
            ("Host: 127.0.0.1:%d\r\n" % port, "1.1", 200),
            ("Host: 127.0.0.1\r\n", "1.1", 200),
            ("Host: localhost:%d\r\n" % port, "1.1", 200),
            ("Host: LocalHost\r\n", "1.1", 200),
            ("", "1.0", 200),                                        # HTTP/1.0 needs no Host
            ("Host: rebound.example:%d\r\n" % port, "1.1", 421),     # a name that now points here
            ("Host: 127.0.0.1.rebound.example\r\n", "1.1", 421),
            ("Host: localhost.rebound.example\r\n", "1.1", 421),
            ("Host: [::1]:%d\r\n" % port, "1.1", 421),               # not an address it listens on
            ("Host: 127.0.0.2\r\n", "1.1", 421),
            ("", "1.1", 400),                                        # HTTP/1.1 requires Host
            ("Host: 127.0.0.1\r\nHost: rebound.example\r\n", "1.1", 400),
            ("Host: 127.0.0.1:x\r\n", "1.1", 400),
        ]
        for fields, version, expected in cases:
            with self.subTest(fields=fields, version=version):
                request = ("GET /index.htm HTTP/%s\r\n%s\r\n" % (version, fields)).encode()
                status, headers, body = self.ask(request)
                self.assertEqual(status, expected)
                if expected != 200:
                    self.assertNotIn(b"board's flash", body)  # no file content to another name

    def test_slowloris_neither_stops_it_nor_stays(self):
        # More connections than any thread pool of this machine, each sending
        # one header line every half second and never ending its header.
        loris = [self.conn() for _ in range(64)]
        for c in loris:
            c.send(b"GET / HTTP/1.1\r\nHost: " + self.host.encode() + b"\r\n")
        stop = threading.Event()

        def trickle():
            n = 0
            while not stop.wait(0.5):
                n += 1
                for c in loris:
                    try:
                        c.send(b"X-Line-%d: x\r\n" % n)
                    except OSError:
                        pass  # closed by the server: what this test waits for

        sender = threading.Thread(target=trickle)
        sender.start()
        try:
            started = time.monotonic()
            for _ in range(3):
                c = Conn(self.server.port, timeout=2.0)
                c.send(get(self.host, "/index.htm"))
                self.assertEqual(c.response()[0], 200)
                c.close()
                time.sleep(0.5)
            # Every slow header is cut off at the deadline, lines or not.
            left = HEADER_DEADLINE + 3 - (time.monotonic() - started)
            self.assertTrue(all(c.closed_within(max(left, 0.1)) for c in loris))
        finally:
            stop.set()
            sender.join()

    def test_endless_headers_are_refused_early(self):
        c = self.conn()
        c.send(b"GET / HTTP/1.1\r\nHost: " + self.host.encode() + b"\r\n")
        chunk = b"X-Filler: 0123456789\r\n" * 3000  # 66 KB
        sent = 0
        answered = False
        c.sock.settimeout(0.2)
        # Up to 400,000 fields (8.8 MB); stop as soon as the server answers.
        while sent < 400000 * 22 and not answered:
            try:
                c.sock.sendall(chunk)
                sent += len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                break
            except socket.timeout:
                pass  # the server no longer reads: look for its answer
            try:
                data = c.sock.recv(65536)
                c.buf += data
                answered = True
            except socket.timeout:
                pass
            except ConnectionResetError:
                break
        c.sock.settimeout(5)
        self.assertTrue(answered, "no answer after %d bytes of headers" % sent)
        self.assertEqual(c.response()[0], 431)
        self.assertLess(sent, 1 << 20)
        # Too many short fields within the size limit are refused too.
        status = self.ask(get(self.host, "/", "".join("X-%d: 1\r\n" % i for i in range(HEADER_FIELDS + 1))))[0]
        self.assertEqual(status, 431)
        self.assertEqual(self.ask(get(self.host, "/" + "a" * 8192))[0], 414)
        self.assertEqual(self.ask(get(self.host, "/", "X-Long: " + "b" * 8192 + "\r\n"))[0], 431)
        self.assertServes()

    def test_memory_comes_back_after_a_burst(self):
        self.assertServes()
        time.sleep(0.3)
        before = rss_kb(self.server.proc.pid)
        # 200 connections at the header limit, answered, then all closed.
        burst = []
        fields = "".join("X-%d: %s\r\n" % (i, "v" * 30) for i in range(HEADER_FIELDS - 2))
        self.assertLess(len(fields), FIELD_BYTES - 100)
        for _ in range(200):
            b = Conn(self.server.port)
            b.send(get(self.host, "/index.htm", fields)[:-2])  # header not yet ended
            burst.append(b)
        for b in burst:
            b.send(b"\r\n")
        for b in burst:
            self.assertEqual(b.response()[0], 200)
            b.close()
        if os.environ.get("SERVE_TEST_SANITIZED"):
            return  # the sanitizer's allocator keeps freed memory on purpose
        time.sleep(1.5)  # the server gives memory back a second after a close
        # The burst takes some 1.5 MB more at its peak; kept, it would stay.
        self.assertLess(rss_kb(self.server.proc.pid) - before, 1024, "kB kept after the burst")

    def test_ranges_are_not_given(self):
        with open(os.path.join(self.site, "big.txt"), "rb") as f:
            whole = f.read()
        parts = ",".join(["0-"] * 800)  # the whole file 800 times over
        for value in ("bytes=" + parts, "bytes=1-3", "bytes=99999999-", "nonsense"):
            with self.subTest(range=value[:20]):
                status, headers, body = self.ask(get(self.host, "/big.txt", "Range: %s\r\n" % value))
                self.assertEqual((status, len(body)), (200, len(whole)))
                self.assertEqual(body, whole)
                self.assertNotIn("content-range", headers)

    def test_no_compression(self):
        status, headers, body = self.ask(get(self.host, "/big.txt", "Accept-Encoding: gzip, deflate, br\r\n"))
        self.assertEqual(status, 200)
        self.assertNotIn("content-encoding", headers)
        self.assertEqual(len(body), 51200)

    def test_pipelined_requests_are_answered_in_order(self):
        c = self.conn()
        c.send(get(self.host, "/index.htm") +
               ("HEAD /css/style.css HTTP/1.1\r\nHost: %s\r\n\r\n" % self.host).encode() +
               get(self.host, "/missing.htm") +
               get(self.host, "/js/app.js"))
        answers = [c.response(), c.response(head=True), c.response(), c.response()]
        self.assertEqual([a[0] for a in answers], [200, 200, 404, 200])
        self.assertEqual([a[1]["content-type"] for a in (answers[0], answers[1], answers[3])],
                         ["text/html", "text/css", "text/javascript"])
        with open(os.path.join(self.site, "js", "app.js"), "rb") as f:
            self.assertEqual(answers[3][2], f.read())
        self.assertEqual(answers[1][2], b"")
        with open(os.path.join(self.site, "css", "style.css"), "rb") as f:
            self.assertEqual(answers[1][1]["content-length"], str(len(f.read())))

    def test_idle_connection_is_closed(self):
        c = self.conn()
        c.send(get(self.host, "/index.htm"))
        self.assertEqual(c.response()[0], 200)
        started = time.monotonic()
        self.assertTrue(c.closed_within(HEADER_DEADLINE + 3))
        self.assertGreater(time.monotonic() - started, HEADER_DEADLINE - 1)
        silent = self.conn()  # never sends a byte
        self.assertTrue(silent.closed_within(HEADER_DEADLINE + 3))


class OutsideLinks(unittest.TestCase):
    """A link below the folder that leads out of it is not served (a page that
    reaches the preview must not read what the link points at) and is warned
    about once; --follow-outside serves it."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="fyrnpack-serve-outside-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.site = os.path.join(self.tmp, "site")
        os.mkdir(self.site)
        with open(os.path.join(self.site, "index.htm"), "w") as f:
            f.write("<p>front page</p>")
        for name in ("key.txt", "later.txt"):
            with open(os.path.join(self.tmp, name), "w") as f:
                f.write("secret " + name)
        os.symlink("../key.txt", os.path.join(self.site, "key.txt"))

    def serve(self, *options):
        server = Server(list(options) + [self.site], self.tmp)
        self.addCleanup(server.stop)
        return server

    def fetch(self, server, path):
        c = Conn(server.port)
        self.addCleanup(c.close)
        c.send(get("127.0.0.1:%d" % server.port, path))
        return c.response()

    def warning(self, name):
        return "fyrnpack: warning: %s is left out: it is a symbolic link that leads outside its folder" % (
            os.path.join(self.site, name))

    def test_left_out_with_a_warning_unless_followed(self):
        server = self.serve()
        self.assertIn(self.warning("key.txt"), server.log())
        status, _, body = self.fetch(server, "/key.txt")
        self.assertEqual(status, 404)
        self.assertNotIn(b"secret", body)
        # A link made while it serves is left out of the new image the same way.
        os.symlink(os.path.join(self.tmp, "later.txt"), os.path.join(self.site, "later.txt"))
        with open(os.path.join(self.site, "new.htm"), "w") as f:
            f.write("new")
        deadline = time.monotonic() + 5
        while self.fetch(server, "/new.htm")[0] != 200 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(server.wait_log(self.warning("later.txt")), server.log())
        self.assertEqual(self.fetch(server, "/later.txt")[0], 404)
        self.assertEqual(server.log().count(self.warning("key.txt")), 1, server.log())

        followed = self.serve("--follow-outside")
        self.assertNotIn("warning", followed.log())
        self.assertEqual(self.fetch(followed, "/key.txt")[:3:2], (200, b"secret key.txt"))


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    browser_test.FYRNPACK = os.path.abspath(args.pop(0))
    unittest.main(argv=[sys.argv[0]] + args)


if __name__ == "__main__":
    main()
