"""k6300-web on the fixture site (tests/web/site), seen from headless
Chromium: the stylesheet applied (computed style), the script ran, the
picture decoded (natural width), the live values on the page, a missing page
answered with the board's 404, and the LED form, submitted by the browser,
switching LED 3 as the board's trace shows.

Run: /usr/bin/python3 web_browser.py K6300_WEB [unittest arguments]
"""

import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from webboard import WebBoard  # noqa: E402

WEB = None
SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
CHROMIUM = shutil.which("chromium") or "chromium"


def chromium(url, profile):
    """The DOM of url after its scripts ran (and any navigation they made),
    from a fresh headless Chromium."""
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--virtual-time-budget=5000", "--user-data-dir=" + profile, "--dump-dom"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    done = subprocess.run(args + [url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"chromium exited with {done.returncode}")
    return done.stdout.decode("utf-8", "replace")


def cell(dom, name):
    m = re.search(rf'<td id="{name}">([^<]*)</td>', dom)
    assert m, dom
    return html.unescape(m.group(1))


class InBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="k6300-web-browser-")
        cls.board = WebBoard(WEB, SITE, env={"K6300_TRACE_LEDS": "1"})
        cls.board.start()

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)
        cls.tmp.cleanup()

    def load(self, path, profile):
        return chromium(self.board.url + path, os.path.join(self.tmp.name, profile))

    def test_page_renders_with_its_live_values(self):
        dom = self.load("", "index")
        status = re.search(r'<p id="status">(.*?)</p>', dom, re.S).group(1)
        self.assertEqual(status, "Hello from the web board")  # js/app.js ran
        report = json.loads(html.unescape(re.search(r'<pre id="report">(.*?)</pre>', dom, re.S).group(1)))
        self.assertEqual(report["titleColor"], "rgb(0, 102, 51)")  # css/Style.css applied
        self.assertEqual(report["logoWidth"], 48)  # img/logo.png decoded
        self.assertEqual(cell(dom, "sysDescr"), "Qorvane Embedded SNMP Agent")
        self.assertEqual(cell(dom, "sysServices"), "5")
        self.assertRegex(cell(dom, "sysUpTime"), r"^(0|\d+00)$")

    def test_missing_page_gets_the_board_404(self):
        dom = self.load("docs/Missing.htm", "missing")
        self.assertIn("<h1>404 Not Found</h1>", dom)

    def test_led_form_switches_led_3(self):
        before = self.board.stderr().count("[board] LED3 on")
        # switch.htm submits its form once loaded; the answer leads back to "/".
        dom = self.load("switch.htm", "switch")
        self.assertEqual(cell(dom, "ledStatus"), "LED On")
        self.assertEqual(cell(dom, "ledControl"), "1")
        self.assertEqual(self.board.stderr().count("[board] LED3 on"), before + 1, self.board.stderr())
        self.assertTrue(self.board.stderr().rstrip().endswith("[board] LED3 on"))


if __name__ == "__main__":
    WEB = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
