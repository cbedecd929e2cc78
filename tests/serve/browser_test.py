"""`fyrnpack serve` on the fixture site (tests/serve/site), seen from headless
Chromium: the stylesheet applied, the script ran, the picture decoded, the
missing picture logged as a 404 with the closest stored name; an edit under
the served folder seen at the next load without a restart; the HTTP side
(HEAD, refused methods, a refused request's body, the board's URL rule, the
log) over plain HTTP; and, in a network namespace of its own, the default
port 8080 (or the next free one) and the warning of --bind.

Run: /usr/bin/python3 browser_test.py FYRNPACK [--screenshot OUT.png] [unittest arguments]
With --screenshot the first page load is also saved as a picture (that is how
docs/fyrnpack-serve.png is made, see scripts/screenshot-serve).
"""

import html
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

FYRNPACK = None
SCREENSHOT = None
SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
CHROMIUM = shutil.which("chromium") or "chromium"


class Server:
    """One `fyrnpack serve` on a free loopback port, its output in files."""

    def __init__(self, args, workdir):
        self.out_path = os.path.join(workdir, "serve.out")
        self.err_path = os.path.join(workdir, "serve.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([FYRNPACK, "serve", "--port", "0"] + args, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL)
        self.url = None
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and self.proc.poll() is None:
            m = re.match(r"http://127\.0\.0\.1:(\d+)/\n", self.stdout())
            if m:
                self.url, self.port = m.group(0).strip(), int(m.group(1))
                return
            time.sleep(0.05)
        self.stop()
        raise AssertionError("fyrnpack serve printed no address:\n" + self.stdout() + self.log())

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def log(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, needle, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.log():
                return True
            time.sleep(0.05)
        return needle in self.log()

    def wait_regex(self, pattern, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.log()):
                return True
            time.sleep(0.05)
        return re.search(pattern, self.log()) is not None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def chromium(url, profile, *extra):
    """Loads url in a fresh headless Chromium; returns its standard output."""
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    done = subprocess.run(args + list(extra) + [url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"chromium exited with {done.returncode}")
    return done.stdout.decode("utf-8", "replace")


def page_report(dom):
    """What the fixture page's script saw: the status text it wrote and the
    report it filled in once the page had loaded."""
    status = re.search(r'<p id="status">(.*?)</p>', dom, re.S)
    report = re.search(r'<pre id="report">(.*?)</pre>', dom, re.S)
    assert status and report, dom
    try:
        seen = json.loads(html.unescape(report.group(1)))
    except ValueError:
        raise AssertionError("the page's report was not filled in: " + report.group(1))
    return html.unescape(status.group(1)), seen


class InBrowser(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="fyrnpack-serve-test-")
        self.site = os.path.join(self.tmp.name, "site")
        shutil.copytree(SITE, self.site)
        self.server = Server([self.site], self.tmp.name)

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0, self.server.log())
        self.tmp.cleanup()

    def load(self, name):
        return chromium(self.server.url, os.path.join(self.tmp.name, name), "--dump-dom")

    def test_page_renders_and_a_missing_file_is_logged(self):
        status, seen = page_report(self.load("profile"))
        self.assertEqual(status, "Hello from the board's flash")     # js/app.js ran
        self.assertEqual(seen["titleColor"], "rgb(0, 102, 51)")       # css/style.css applied
        self.assertEqual(seen["logoWidth"], 48)                       # img/logo.png decoded
        self.assertEqual(seen["ledWidth"], 0)                         # img/led-on.gif is not there
        # Each line is written once its answer has gone out, so it may come
        # just after the browser has finished.
        for line in ("GET / index.htm 200 ", "GET /css/style.css style.css 200 ",
                     "GET /js/app.js app.js 200 ", "GET /img/logo.png logo.png 200 124\n"):
            self.assertTrue(self.server.wait_log(line), self.server.log())
        self.assertTrue(self.server.wait_regex(r"GET /img/led-on\.gif led-on\.gif 404 \d+ closest: logo\.png\n"),
                        self.server.log())
        if SCREENSHOT:
            chromium(self.server.url, os.path.join(self.tmp.name, "shot-profile"), "--hide-scrollbars",
                     "--window-size=800,330", "--screenshot=" + os.path.abspath(SCREENSHOT))
            with open(SCREENSHOT, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_an_edit_is_seen_at_the_next_load(self):
        status, seen = page_report(self.load("profile"))
        self.assertEqual(seen["titleColor"], "rgb(0, 102, 51)")
        with open(os.path.join(self.site, "js", "app.js")) as f:
            script = f.read()
        with open(os.path.join(self.site, "js", "app.js"), "w") as f:
            f.write(script.replace("Hello from the board's flash", "Edited while serving"))
        with open(os.path.join(self.site, "css", "style.css"), "a") as f:
            f.write("h1 { color: rgb(170, 0, 0); }\n")
        status, seen = page_report(self.load("profile2"))
        self.assertEqual(status, "Edited while serving")
        self.assertEqual(seen["titleColor"], "rgb(170, 0, 0)")
        # Both edits came before the next request, so one re-pack saw them both.
        self.assertEqual(len(re.findall(r"changed; re-packed 4 entries, \d+ bytes\n", self.server.log())), 1,
                         self.server.log())


class OverHttp(unittest.TestCase):
    """The HTTP front over plain connections: what a browser does not show."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="fyrnpack-serve-test-")
        self.site = os.path.join(self.tmp.name, "site")
        shutil.copytree(SITE, self.site)
        self.addCleanup(self.tmp.cleanup)  # after the servers' own clean-ups

    def serve(self, *args):
        server = Server(list(args), self.tmp.name)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0, server.log()))
        return server

    def test_methods_heads_and_names(self):
        server = self.serve(self.site)
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        logo_size = os.path.getsize(os.path.join(self.site, "img", "logo.png"))

        conn.request("HEAD", "/img/logo.png")
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Type"), r.getheader("Content-Length")),
                         (200, "image/png", str(logo_size)))
        self.assertEqual(r.read(), b"")

        # A refused request with a body, then a GET on the same connection.
        conn.request("POST", "/index.htm", body=b"led=on")
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Allow")), (405, "GET, HEAD"))
        r.read()
        conn.request("GET", "/CSS/Style.css?v=2")  # the board's rule: style.css
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Type")), (200, "text/css"))
        r.read()
        conn.request("GET", "/css/Styl.css?v=2")
        r = conn.getresponse()
        page = r.read().decode()
        self.assertEqual(r.status, 404)
        self.assertIn('The closest is <a href="/style.css">style.css</a>', page)
        conn.request("DELETE", "/index.htm")
        r = conn.getresponse()
        self.assertEqual(r.status, 405)
        r.read()
        conn.request("GET", "/%1b]0;title%07")  # terminal controls in the path
        r = conn.getresponse()
        self.assertEqual(r.status, 404)
        r.read()
        conn.close()

        # The last request's line comes once its answer has gone out; the
        # lines of one connection come in order.
        self.assertTrue(server.wait_log("\\x1b]0;title\\x07 404 "), server.log())
        log = server.log()
        self.assertIn("HEAD /img/logo.png logo.png 200 0\n", log)
        self.assertIn("POST /index.htm - 405 ", log)
        self.assertIn("GET /CSS/Style.css?v=2 style.css 200 ", log)
        self.assertRegex(log, r"GET /css/Styl\.css\?v=2 styl\.css 404 \d+ closest: style\.css\n")
        self.assertIn("DELETE /index.htm - 405 ", log)
        self.assertIn("GET /%1b]0;title%07 \\x1b]0;title\\x07 404 ", log)
        self.assertNotIn("\x1b", log)

    def test_a_new_file_in_a_folder_and_a_refused_repack(self):
        server = self.serve(self.site)
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)

        def get(path):
            conn.request("GET", path)
            r = conn.getresponse()
            return r.status, r.read()

        self.assertEqual(get("/notes.txt")[0], 404)
        os.mkdir(os.path.join(self.site, "docs"))
        with open(os.path.join(self.site, "docs", "notes.txt"), "w") as f:
            f.write("added while serving\n")
        self.assertEqual(get("/notes.txt"), (200, b"added while serving\n"))
        with open(os.path.join(self.site, "docs", "a-name-of-twenty-b.js"), "w") as f:
            f.write("x")
        self.assertEqual(get("/notes.txt"), (200, b"added while serving\n"))  # the previous image stays
        self.assertIn("the new image was refused, the previous one is still served", server.log())
        conn.close()

    def test_files_from_a_list(self):
        listing = os.path.join(self.tmp.name, "list")
        with open(listing, "w") as f:
            f.write(os.path.join(self.site, "index.htm") + "\n" + os.path.join(self.site, "css", "style.css") + "\n")
        server = self.serve("--files-from", listing)
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        for path, status in (("/", 200), ("/style.css", 200), ("/app.js", 404)):
            conn.request("GET", path)
            r = conn.getresponse()
            r.read()
            self.assertEqual(r.status, status, path)
        conn.close()

    def test_an_image_as_it_is_and_a_damaged_one_refused(self):
        image = os.path.join(self.tmp.name, "site.rom")
        subprocess.run([FYRNPACK, "image", "-o", image, self.site], check=True)
        server = self.serve(image)
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        conn.request("GET", "/")
        r = conn.getresponse()
        with open(os.path.join(self.site, "index.htm"), "rb") as f:
            self.assertEqual((r.status, r.read()), (200, f.read()))
        conn.close()

        with open(image, "rb") as f:
            data = f.read()
        cut = os.path.join(self.tmp.name, "cut.rom")
        with open(cut, "wb") as f:
            f.write(data[:-7])
        done = subprocess.run([FYRNPACK, "serve", "--port", "0", cut], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertRegex(done.stderr.decode(), r"^fyrnpack: .*cut\.rom: damaged image: .+\n$")


NAMESPACE_PROBE = r"""
import signal, socket, subprocess, sys
fyrnpack, site, mode = sys.argv[1:4]
held = []
if mode == "taken":
    # 8080 in use: the server takes the next port.
    s = socket.socket()
    s.bind(("127.0.0.1", 8080))
    s.listen()
    held.append(s)
args = [fyrnpack, "serve"] + (["--bind", "0.0.0.0"] if mode == "all" else []) + [site]
p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
print(p.stdout.readline().decode().strip())
p.send_signal(signal.SIGINT)
out, err = p.communicate(timeout=10)
print(p.returncode)
sys.stdout.write(err.decode())
"""


class InNamespace(unittest.TestCase):
    """The fixed default port and the wildcard bind, inside a network
    namespace of the test's own, so nothing else on the machine is touched."""

    def probe(self, mode):
        with tempfile.TemporaryDirectory(prefix="fyrnpack-serve-test-") as tmp:
            site = os.path.join(tmp, "site")
            shutil.copytree(SITE, site)
            cmd = ["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$0" -c "$1" "$2" "$3" "$4"',
                   sys.executable, NAMESPACE_PROBE, FYRNPACK, site, mode]
            done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if done.returncode != 0 and b"unshare" in done.stderr:
                self.skipTest("no network namespace here: " + done.stderr.decode().strip())
            self.assertEqual(done.returncode, 0, done.stderr.decode())
            url, status, log = done.stdout.decode().split("\n", 2)
            self.assertEqual(status, "0", log)
            return url, log

    def test_default_port_is_8080_or_the_next_free_one(self):
        self.assertEqual(self.probe("free")[0], "http://127.0.0.1:8080/")
        self.assertEqual(self.probe("taken")[0], "http://127.0.0.1:8081/")

    def test_binding_every_interface_warns(self):
        url, log = self.probe("all")
        self.assertEqual(url, "http://127.0.0.1:8080/")
        self.assertIn("fyrnpack: warning: listening on 0.0.0.0: ", log)
        url, log = self.probe("free")
        self.assertNotIn("warning", log)


def main():
    global FYRNPACK, SCREENSHOT
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    FYRNPACK = os.path.abspath(args.pop(0))
    if args[:1] == ["--screenshot"]:
        SCREENSHOT = args[1]
        args = args[2:]
    unittest.main(argv=[sys.argv[0]] + args)


if __name__ == "__main__":
    main()
