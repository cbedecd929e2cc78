"""The table of URLs of tests/common/url_table.py (folders, case, query,
fragment, %20, /, /docs/, a NUL, a 19- and a 20-byte name) asked of
`fyrnpack serve`, of the host web board and of the emulated web board, and
predicted by `fyrnpack check` from links to them: each leg must give every
row's status, Content-Type and body (live tags apart), so they all agree.
The servers also meet the board's request sizes at the limit and one byte
past.

Run: /usr/bin/python3 url_table_test.py FYRNPACK [--web K6300_WEB]
         [--emulated K6300_WEB_ELF K6300_BRIDGE] [unittest arguments]
A board not given has its leg skipped.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import browser_test  # noqa: E402
import url_table  # noqa: E402
from emulated import EmulatedWebBoard  # noqa: E402
from webboard import WebBoard  # noqa: E402

WEB = None
EMULATED = None  # (k6300-web.elf, k6300-bridge)


class UrlTable(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="fyrnpack-url-table-")
        self.addCleanup(self.tmp.cleanup)
        self.site = os.path.join(self.tmp.name, "site")
        url_table.make_site(self.site)

    def check_answers(self, leg, port, host, own_404_page=False):
        for target, status, entry, ctype in url_table.ROWS:
            with self.subTest(leg=leg, target=target):
                got_status, fields, body = url_table.http_answer(port, target, host)
                self.assertEqual((got_status, fields.get("content-type")), (status, ctype))
                if status == 200:
                    self.assertTrue(url_table.body_matches(entry, body), body[:200])
                elif status == 404 and own_404_page:
                    # The preview's 404 page also lists the entries.
                    self.assertIn(b"<h1>404 Not Found</h1>", body)
                else:
                    self.assertEqual(body, url_table.error_page(status))
        for what, line, fields, status in url_table.LIMIT_ROWS:
            with self.subTest(leg=leg, limit=what):
                request = url_table.limit_request(host, line, fields)
                self.assertEqual(url_table.raw_answer(port, request)[0], status)

    def test_fyrnpack_serve(self):
        server = browser_test.Server([self.site], self.tmp.name)
        try:
            self.check_answers("serve", server.port, "127.0.0.1:%d" % server.port, own_404_page=True)
        finally:
            self.assertEqual(server.stop(), 0, server.log())

    def test_web_board(self):
        if not WEB:
            self.skipTest("no k6300-web given")
        with WebBoard(WEB, self.site) as board:
            self.check_answers("k6300-web", board.port, "127.0.0.1:%d" % board.port)

    def test_emulated_web_board(self):
        if not EMULATED:
            self.skipTest("no emulated board given")
        with EmulatedWebBoard(EMULATED[0], EMULATED[1], browser_test.FYRNPACK, self.site) as board:
            self.check_answers("emulated", board.port, "127.0.0.1:%d" % board.port)

    def test_fyrnpack_check(self):
        # One link a line, in the table's order: line k + 1 is row k.
        with open(os.path.join(self.site, "links.htm"), "w", encoding="latin-1") as f:
            for target, *_ in url_table.ROWS:
                f.write('<a href="%s">x</a>\n' % target)
        done = subprocess.run([browser_test.FYRNPACK, "check", self.site], capture_output=True, timeout=60,
                              stdin=subprocess.DEVNULL)
        predicted = {}
        for line in done.stderr.decode("latin-1").splitlines():
            m = re.match(r"fyrnpack: .*links\.htm:(\d+): .* will not resolve: (.*)$", line)
            if m:
                answer = re.search(r"the board answers (\d+)", m.group(2))
                predicted[int(m.group(1)) - 1] = int(answer.group(1)) if answer else 404
        # Every problem check found is one of these links.
        self.assertEqual(done.returncode, 1 if predicted else 0, done.stderr.decode())
        self.assertEqual(len(re.findall(r"^fyrnpack: .*:\d+: ", done.stderr.decode(), re.M)), len(predicted))
        for k, (target, status, _, _) in enumerate(url_table.ROWS):
            with self.subTest(leg="check", target=target):
                self.assertEqual(predicted.get(k, 200), status)


def main():
    global WEB, EMULATED
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    browser_test.FYRNPACK = os.path.abspath(args.pop(0))
    while args[:1] in (["--web"], ["--emulated"]):
        if args[0] == "--web":
            WEB = os.path.abspath(args[1])
            args = args[2:]
        else:
            EMULATED = (os.path.abspath(args[1]), os.path.abspath(args[2]))
            args = args[3:]
    unittest.main(argv=[sys.argv[0]] + args)


if __name__ == "__main__":
    main()
