"""k6300-web against real clients on loopback: the program's manners, the
answers over plain HTTP (byte for byte from the image, live tags, refusals),
many clients at once, the LED switch seen on the board's trace, the live
values against snmpget of the SNMP build, and hostile clients (a slowloris on
every socket and a burst of 1,000 connections) that leave it serving.

Run: /usr/bin/python3 web_program.py K6300_WEB K6300_SNMP [unittest arguments]
"""

import concurrent.futures
import math
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from boardproc import BoardProcess  # noqa: E402
from contract import WEB_IDLE_SECONDS as IDLE_SECONDS  # noqa: E402
from webboard import WebBoard  # noqa: E402

WEB = SNMP = None
SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")


def site_file(*parts):
    with open(os.path.join(SITE, *parts), "rb") as f:
        return f.read()


def split(answer):
    """(status, headers, body) of one raw answer."""
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return status, headers, body


def get(board, path, method="GET"):
    return split(board.exchange(f"{method} {path} HTTP/1.1\r\nHost: board\r\n\r\n".encode()))


class Manners(unittest.TestCase):
    def run_web(self, *args):
        return subprocess.run([WEB, *args], capture_output=True, timeout=30, stdin=subprocess.DEVNULL)

    def test_help_version_and_refusals(self):
        r = self.run_web("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Usage: k6300-web [--shorten] SITE", r.stdout)
        self.assertIn(b"K6300_PORT_OFFSET", r.stdout)
        self.assertEqual(self.run_web("--version").returncode, 0)
        for args, status, text in (((), 2, "k6300-web: name the site to serve"),
                                   (("--bogus", SITE), 2, "k6300-web: "),
                                   (("/nonexistent/site",), 1, "k6300-web: /nonexistent/site: No such file")):
            r = self.run_web(*args)
            self.assertEqual(r.returncode, status, args)
            self.assertTrue(r.stderr.decode().startswith(text), r.stderr)
            self.assertEqual(r.stdout, b"")

    def test_an_image_file_is_served_as_it_is(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "site.rom")
            # The board's image format: one record, the end marker, the data.
            record = (3).to_bytes(4, "little") + (33).to_bytes(4, "little") + bytes(3) + b"a.txt".ljust(20, b"\0")
            with open(image, "wb") as f:
                f.write(record + b"\xff\xff" + b"abc")
            with WebBoard(WEB, image) as board:
                self.assertEqual(get(board, "/A.txt"), (200, {"Content-Type": "text/plain", "Content-Length": "3",
                                                             "Connection": "close"}, b"abc"))


class OverHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = WebBoard(WEB, SITE, env={"K6300_TRACE_LEDS": "1"})
        cls.board.start()

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)

    def test_files_go_out_byte_for_byte(self):
        for path, parts, ctype in (("/css/Style.css", ("css", "style.css"), "text/css"),
                                   ("/img/logo.png?x=1#y", ("img", "logo.png"), "image/png"),
                                   ("/js/app.js", ("js", "app.js"), "text/javascript")):
            status, headers, body = get(self.board, path)
            self.assertEqual((status, headers["Content-Type"]), (200, ctype), path)
            self.assertEqual(body, site_file(*parts), path)
            self.assertEqual(int(headers["Content-Length"]), len(body))
        status, headers, body = get(self.board, "/img/logo.png", "HEAD")
        self.assertEqual((status, headers["Content-Length"], body), (200, "124", b""))

    def test_live_tags_are_filled_in(self):
        status, headers, body = get(self.board, "/")
        self.assertEqual(status, 200)
        self.assertNotIn("Content-Length", headers)  # a page with tags ends with the connection
        page = body.decode()
        self.assertIn('<td id="sysDescr">Qorvane Embedded SNMP Agent</td>', page)
        self.assertRegex(page, r'<td id="sysUpTime">(0|\d+00)</td>')
        self.assertIn("Not a tag: <!--#unknown--> <!-- #sysName --></p>", page)
        # Apart from its tags the page is the file.
        template = site_file("index.htm").decode()
        self.assertEqual(re.sub(r"<!--#(sys(?!ObjectID)\w+|led\w+)-->", "", template),
                         re.sub(r'(<td id="\w+">)[^<]*(</td>)', r"\1\2", page))

    def test_refusals(self):
        long_line = b"GET /" + b"a" * 200 + b" HTTP/1.1\r\n\r\n"
        many_headers = b"GET / HTTP/1.1\r\n" + b"X-Filler: " + b"f" * 5000 + b"\r\n\r\n"
        for request, status in ((b"GET /missing.htm HTTP/1.1\r\n\r\n", 404),
                                (b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405),
                                (b"GET / HTTP/9\r\n\r\n", 400),
                                (b"GET /a%00b HTTP/1.1\r\n\r\n", 400),
                                (long_line, 414),
                                (many_headers, 431)):
            got, headers, body = split(self.board.exchange(request))
            self.assertEqual(got, status, request[:40])
            self.assertEqual(headers["Connection"], "close")
            self.assertTrue(body.startswith(f"<h1>{status} ".encode()), (request[:40], body))
            self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertEqual(split(self.board.exchange(b"DELETE / HTTP/1.1\r\n\r\n"))[1]["Allow"], "GET, HEAD")

    def test_many_clients_at_once(self):
        logo, style = site_file("img", "logo.png"), site_file("css", "style.css")

        def fetch(i):
            path, want = ("/img/logo.png", logo) if i % 2 else ("/css/style.css", style)
            return get(self.board, path)[2] == want

        with concurrent.futures.ThreadPoolExecutor(32) as pool:
            self.assertTrue(all(pool.map(fetch, range(400))))

    def test_led_form_switches_led_3(self):
        for on, word in ((1, "on"), (0, "off"), (1, "on")):
            status, headers, body = get(self.board, f"/led?on={on}")
            self.assertEqual((status, headers["Content-Type"]), (200, "text/html"))  # the index, switched
            self.assertEqual(body, get(self.board, "/")[2])
            page = body.decode()
            self.assertIn(f'<td id="ledStatus">LED {"On" if on else "Off"}</td>', page)
            self.assertIn(f'<td id="ledControl">{on}</td>', page)
            self.assertTrue(self.board.stderr().rstrip().endswith(f"[board] LED3 {word}"), self.board.stderr())


class LiveValues(unittest.TestCase):
    """The page shows what snmpget reads from the SNMP build's table."""

    OBJECTS = {"sysDescr": "1.3.6.1.2.1.1.1.0", "sysUpTime": "1.3.6.1.2.1.1.3.0", "sysContact": "1.3.6.1.2.1.1.4.0",
               "sysName": "1.3.6.1.2.1.1.5.0", "sysLocation": "1.3.6.1.2.1.1.6.0",
               "sysServices": "1.3.6.1.2.1.1.7.0", "ledStatus": "1.3.6.1.4.1.0.1.0",
               "ledControl": "1.3.6.1.4.1.0.2.0"}

    def test_page_equals_snmpget(self):
        # Both boards start together: their uptimes count from about the same second.
        snmp = BoardProcess(SNMP)
        web = WebBoard(WEB, SITE)
        ready = {}

        def start_snmp():
            snmp.start()
            ready["snmp"] = time.monotonic()

        started = threading.Thread(target=start_snmp)
        started.start()
        try:
            web.start()
            ready["web"] = time.monotonic()
            started.join(30)
            self.assertTrue(snmp.alive(), snmp.stderr())
            # Each board counts whole seconds from its own start; on a loaded
            # machine the two starts may lie further apart than a second, as
            # far as the moments they were seen ready tell.
            skew = abs(ready["web"] - ready["snmp"])
            uptime_slack = 100 * (1 + math.ceil(skew))
            page = get(web, "/")[2].decode()
            env = dict(os.environ, MIBS="")
            out = subprocess.run(["snmpget", "-v1", "-c", "gantry", "-On", "-Oqv", "-Ot", "-t", "1", "-r", "2",
                                  f"127.0.0.1:{snmp.port}"] + list(self.OBJECTS.values()),
                                 capture_output=True, text=True, env=env, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
            values = out.stdout.splitlines()
            for (name, _), value in zip(self.OBJECTS.items(), values):
                shown = re.search(rf'<td id="{name}">([^<]*)</td>', page).group(1)
                value = value.strip('"').lstrip(".")
                if name == "sysUpTime":
                    self.assertLessEqual(abs(int(shown) - int(value)), uptime_slack, (shown, value, skew))
                else:
                    self.assertEqual(shown, value, name)
        finally:
            web.__exit__(None, None, None)
            snmp.stop()
            snmp.dir.cleanup()



class Hostile(unittest.TestCase):
    def test_slowloris_and_a_burst_leave_it_serving(self):
        with WebBoard(WEB, SITE) as board:
            stop = threading.Event()
            held = []

            def slowloris():
                # Holds a socket as long as the board lets it, a byte at a
                # time, and comes back each time the board closes it.
                while not stop.is_set():
                    try:
                        with socket.create_connection(("127.0.0.1", board.port), timeout=10) as s:
                            s.sendall(b"GET / HTTP/1.1\r\n")
                            s.settimeout(0.3)
                            while not stop.is_set():
                                s.sendall(b"X")
                                try:
                                    if s.recv(100) == b"":
                                        held.append(1)  # closed by the board
                                        break
                                except socket.timeout:
                                    pass
                    except OSError:
                        pass

            threads = [threading.Thread(target=slowloris) for _ in range(12)]
            for t in threads:
                t.start()
            time.sleep(0.5)
            # The burst: 1,000 connections, each of which says a little (or
            # nothing) and goes away.
            for i in range(1000):
                try:
                    s = socket.create_connection(("127.0.0.1", board.port), timeout=5)
                    if i % 3 == 0:
                        s.sendall(b"GET /" + b"x" * (i % 50))
                    if i % 3 == 1:
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")  # reset
                    s.close()
                except OSError:
                    pass
            started = time.monotonic()
            status, _, body = get(board, "/css/style.css")
            took = time.monotonic() - started
            stop.set()
            for t in threads:
                t.join(timeout=15)
            self.assertEqual((status, body), (200, site_file("css", "style.css")))
            # Served once the slowloris's sockets reach the idle timeout (less
            # than IDLE_SECONDS after they opened), with room for the board to
            # get through the burst on a loaded machine; without the timeout
            # the client would wait for ever.
            self.assertLess(took, 2 * IDLE_SECONDS + 2, took)
            self.assertGreaterEqual(len(held), 8)  # the board closed the slowloris
            self.assertTrue(board.alive())


if __name__ == "__main__":
    WEB, SNMP = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
