"""A site with names the image cannot hold (tests/serve/longsite: a long-named
style sheet, style.css and index.html in two folders each, an icon in srcset,
url() in a style attribute and a <style> element), packed with
`fyrnpack image --shorten`, must pack without a warning and render in
headless Chromium from `fyrnpack serve` of that image, from `fyrnpack serve
--shorten` of the folder (and from the host web board, k6300-web, when it is
given, of that image and of the folder with --shorten) exactly as Python's
http.server renders the original tree: the same DOM (apart from the rewritten
link values), the same computed styles of the checked elements and the same
pictures loaded; the link to the vendor folder, followed, the same too.

Run: /usr/bin/python3 shorten_test.py FYRNPACK [K6300_WEB] [unittest arguments]
"""

import functools
import html
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import Server, chromium  # noqa: E402

FYRNPACK = None
WEB = None  # k6300-web, when given
SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "longsite")

# Attributes whose values --shorten may rewrite: left out of the comparison
# of the two DOMs, whose styles and pictures are compared instead.
LINK_VALUES = re.compile(r'\b(href|src|srcset|style)="[^"]*"')


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Reference:
    """Python's http.server on the original tree, on a free loopback port."""

    def __init__(self, root):
        handler = functools.partial(Quiet, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ShortenedSite(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="fyrnpack-shorten-test-")
        self.addCleanup(self.tmp.cleanup)
        os.mkdir(os.path.join(self.tmp.name, "folder"))
        self.site = os.path.join(self.tmp.name, "longsite")
        shutil.copytree(SITE, self.site)
        self.profiles = 0

    def load(self, url):
        self.profiles += 1
        dom = chromium(url, os.path.join(self.tmp.name, "profile%d" % self.profiles), "--dump-dom",
                       "--virtual-time-budget=5000")
        report = re.search(r'<pre id="report">(.*?)</pre>', dom, re.S)
        self.assertTrue(report, dom)
        self.assertNotIn("filled in once", report.group(1), dom)
        return dom, html.unescape(report.group(1))

    def tree(self):
        files = {}
        for folder, _, names in os.walk(self.site):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    files[os.path.join(folder, name)] = f.read()
        return files

    def pack(self):
        image = os.path.join(self.tmp.name, "site.rom")
        done = subprocess.run([FYRNPACK, "image", "--shorten", "-o", image, self.site], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
        return image

    def test_renders_as_the_original_tree(self):
        plain = subprocess.run([FYRNPACK, "check", self.site], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=60)
        self.assertEqual(plain.returncode, 1)  # the names do not fit as they are
        before = self.tree()
        image = self.pack()
        self.assertEqual(self.tree(), before)  # the tree is never written

        reference = Reference(self.site)
        self.addCleanup(reference.stop)
        want_dom, want = self.load(reference.url)
        seen = json.loads(want)
        # The reference itself shows what is checked: every style applied,
        # every picture loaded.
        self.assertEqual(seen["title"], {"color": "rgb(1, 2, 3)", "font-weight": "700", "letter-spacing": "2px"})
        self.assertEqual(seen["own"]["color"], "rgb(10, 20, 30)")
        self.assertEqual(seen["vendor"]["border-top-color"], "rgb(7, 8, 9)")
        self.assertIn(seen["iconWidth"], (20, 16))  # logo.png at 1x, or the icon's 32 at 2x
        self.assertEqual((seen["iconComplete"], seen["panelBackground"], seen["logoBackground"]), (True, 12, 20))
        link = re.compile(r'<a id="more" href="([^"]*)"')
        want_sub = self.load(reference.url + html.unescape(link.search(want_dom).group(1)))
        self.assertEqual(want_sub[1], "rgb(40, 50, 60) 3px")

        server = Server([image], self.tmp.name)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0, server.log()))
        folder = Server(["--shorten", self.site], os.path.join(self.tmp.name, "folder"))
        self.addCleanup(lambda: self.assertEqual(folder.stop(), 0, folder.log()))
        served = [("fyrnpack serve IMAGE", server.url), ("fyrnpack serve --shorten FOLDER", folder.url)]
        if WEB:
            from webboard import WebBoard
            board = WebBoard(WEB, image)
            board.start()
            self.addCleanup(board.dir.cleanup)
            self.addCleanup(board.stop)
            served.append(("k6300-web IMAGE", board.url))
            # The folder, packed by the board at start.
            packing = WebBoard(WEB, self.site, options=["--shorten"])
            packing.start()
            self.addCleanup(packing.dir.cleanup)
            self.addCleanup(packing.stop)
            self.assertNotIn("warning", packing.stderr())
            served.append(("k6300-web --shorten FOLDER", packing.url))

        for name, url in served:
            with self.subTest(server=name):
                got_dom, got = self.load(url)
                self.assertEqual(json.loads(got), seen)
                self.assertEqual(LINK_VALUES.sub(r'\1=""', got_dom), LINK_VALUES.sub(r'\1=""', want_dom))
                # The link to the vendor folder, followed.
                got_sub = self.load(url + html.unescape(link.search(got_dom).group(1)))
                self.assertEqual(got_sub[1], want_sub[1])
                self.assertEqual(LINK_VALUES.sub(r'\1=""', got_sub[0]), LINK_VALUES.sub(r'\1=""', want_sub[0]))
        # Nothing the pages asked for was missing from the image (the vendor
        # page names no icon, so the browser asks for /favicon.ico, which
        # neither server has).
        self.assertNotRegex(server.log().replace("GET /favicon.ico favicon.ico 404", ""), r" 404 ")


if __name__ == "__main__":
    FYRNPACK = os.path.abspath(sys.argv.pop(1))
    # The host web board, when the build has it, serves the same image.
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        WEB = os.path.abspath(sys.argv.pop(1))
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import browser_test
    browser_test.FYRNPACK = FYRNPACK
    unittest.main()
