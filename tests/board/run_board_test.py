"""scripts/run-board and scripts/deps as a new user meets them: help without a
build, a quiet build whose log is named when it fails, and only the board's
packages installed.

Run: /usr/bin/python3 run_board_test.py SOURCE_DIR [unittest arguments]
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

import boardproc  # noqa: E402
import contract  # noqa: E402
import mib  # noqa: E402
import webboard  # noqa: E402

SOURCE = None


def script(name):
    return os.path.join(SOURCE, "scripts", name)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("K6300_")}
    env.update(extra)
    return env


class RunBoard(unittest.TestCase):
    def test_help_and_bad_arguments_build_nothing(self):
        with tempfile.TemporaryDirectory(prefix="k6300-runboard-") as tmp:
            where = os.path.join(tmp, "b")
            r = subprocess.run([script("run-board"), "--help"], capture_output=True, text=True, timeout=30)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertIn("scripts/run-board [--v2c] [--build-dir DIR]", r.stdout)
            self.assertIn("Exit status", r.stdout)
            for args in (["--bogus"], ["--build-dir"], ["--build-dir", where, "extra"], ["--web"],
                         ["--web", os.path.join(tmp, "no-site"), "--build-dir", where],
                         ["--tcpserver", "--build-dir", where], ["--shorten", "--build-dir", where],
                         ["--v2c", "--web", tmp, "--build-dir", where], ["--v2c", "--emulated", "--build-dir", where],
                         ["--emulated", "--tcpserver", "--web", tmp, "--build-dir", where]):
                with self.subTest(args=args):
                    r = subprocess.run([script("run-board"), *args], capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stdout, "")
                    self.assertRegex(r.stderr, r"^scripts/run-board: .*\(see --help\)\n$")
            self.assertFalse(os.path.exists(where))

    def test_help_before_cmake_is_installed(self):
        # The help's ports come from the contract: read with Python where cmake
        # is not installed yet (the same text), named by their place in the
        # file where neither is.
        normal = subprocess.run([script("run-board"), "--help"], capture_output=True, text=True, timeout=30)
        self.assertIn(f"UDP port {contract.AGENT_PORT} + K6300_PORT_OFFSET", normal.stdout)
        with tempfile.TemporaryDirectory(prefix="k6300-runboard-") as tmp:
            for missing in (("cmake",), ("cmake", "python3")):
                bin_dir = os.path.join(tmp, "-".join(missing))
                os.mkdir(bin_dir)
                for name in os.listdir("/usr/bin"):
                    if not name.startswith(missing):
                        os.symlink(os.path.join("/usr/bin", name), os.path.join(bin_dir, name))
                with self.subTest(missing=missing):
                    r = subprocess.run([script("run-board"), "--help"], capture_output=True, text=True, timeout=30,
                                       env=clean_env(PATH=bin_dir))
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    if "python3" not in missing:
                        self.assertEqual(r.stdout, normal.stdout)
                    else:
                        self.assertIn("UDP port agent.port + K6300_PORT_OFFSET,\nhost.default_port by default",
                                      r.stdout)

    def test_a_failed_build_names_its_log_and_prints_nothing_else(self):
        with tempfile.TemporaryDirectory(prefix="k6300-runboard-") as tmp:
            r = subprocess.run([script("run-board"), "--build-dir", tmp], env=clean_env(CXX="/bin/false"),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
            log = os.path.join(tmp, "run-board.log")
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, "")
            self.assertEqual(r.stderr, f"scripts/run-board: the build failed; its log is {log}\n")
            with open(log) as f:
                self.assertIn("CMake", f.read())

    def start(self, tmp, args, port):
        """Runs scripts/run-board ARGS (the hardware ports moved to land on
        PORT) until its board says it listens, and returns the process and the
        paths of its standard output and error."""
        out_path, err_path = os.path.join(tmp, "out"), os.path.join(tmp, "err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen([script("run-board"), *args], env=clean_env(K6300_PORT_OFFSET=str(port)),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        deadline = time.monotonic() + 280
        while time.monotonic() < deadline and proc.poll() is None:
            with open(err_path) as f:
                if "listening on" in f.read():
                    break
            time.sleep(0.2)
        return proc, out_path, err_path

    def stop(self, proc):
        proc.terminate()
        proc.wait(timeout=10)

    def test_the_board_runs_after_a_quiet_build(self):
        with tempfile.TemporaryDirectory(prefix="k6300-runboard-") as tmp:
            build = os.path.join(tmp, "b")
            port = boardproc.free_udp_port()
            proc, out_path, err_path = self.start(tmp, ["--build-dir", build], port - contract.AGENT_PORT)
            self.stop(proc)
            with open(err_path) as f:
                self.assertEqual(f.read(), f"k6300-snmp: listening on udp 127.0.0.1:{port} (hardware port 161), "
                                 "community from the firmware (built in)\n")
            with open(out_path, "rb") as f:
                self.assertTrue(f.read().startswith(b"MAC[0]: 0x 2\r\n"))  # the console, no build output

            # --v2c: the board whose agent answers SNMPv2c too, built in the same folder.
            port = boardproc.free_udp_port()
            proc, _, err_path = self.start(tmp, ["--v2c", "--build-dir", build], port - contract.AGENT_PORT)
            try:
                r = subprocess.run(["snmpget", "-v2c", "-c", contract.COMMUNITY, "-t", "1", "-r", "2", "-On",
                                    f"udp:127.0.0.1:{port}", mib.SYS_NAME, mib.SYS_NAME + ".1"],
                                   capture_output=True, text=True, timeout=30, env=dict(os.environ, MIBS=""))
            finally:
                self.stop(proc)
            with open(err_path) as f:
                self.assertRegex(f.read(), rf"^k6300-snmp-v2c: listening on udp 127\.0\.0\.1:{port} ")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("No Such Instance", r.stdout)  # a v2c exception, which a v1 agent cannot give

    def test_the_web_board_packs_a_site_with_shorten(self):
        # A name over the image's limit: without --shorten the board refuses
        # the folder; with it the name is short and the page's link follows.
        with tempfile.TemporaryDirectory(prefix="k6300-runboard-") as tmp:
            site = os.path.join(tmp, "site")
            os.mkdir(site)
            long_name = "a-page-name-longer-than-an-entry.htm"
            with open(os.path.join(site, "index.htm"), "w") as f:
                f.write(f'<a href="{long_name}">next</a>\n')
            with open(os.path.join(site, long_name), "w") as f:
                f.write("the second page\n")
            build = os.path.join(tmp, "b")
            refused = subprocess.run([script("run-board"), "--web", site, "--build-dir", build], env=clean_env(),
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=280)
            self.assertEqual(refused.returncode, 1, refused.stderr)
            self.assertIn("--shorten", refused.stderr)
            port = webboard.free_tcp_port()
            proc, _, err_path = self.start(tmp, ["--web", site, "--shorten", "--build-dir", build],
                                           port - contract.WEB_PORT)
            try:
                index = webboard.exchange(port, b"GET / HTTP/1.0\r\n\r\n").decode()
                link = re.search(r'href="([^"]+)"', index).group(1)
                page = webboard.exchange(port, f"GET /{link} HTTP/1.0\r\n\r\n".encode())
            finally:
                self.stop(proc)
            self.assertNotEqual(link, long_name)
            self.assertTrue(page.startswith(b"HTTP/1.1 200 ") and page.endswith(b"\r\n\r\nthe second page\n"), page)

    def test_the_emulated_board_ends_on_sigterm_with_its_emulator_and_bridge(self):
        # A foreground emulator would hold the script's SIGTERM trap until it
        # ended by itself: the script would never stop and QEMU would run on.
        with tempfile.TemporaryDirectory(prefix="k6300-runboard-") as tmp:
            build = os.path.join(tmp, "b")
            port = boardproc.free_udp_port()
            err_path = os.path.join(tmp, "err")
            with open(err_path, "wb") as err:
                proc = subprocess.Popen([script("run-board"), "--emulated", "--build-dir", build],
                                        env=clean_env(K6300_PORT_OFFSET=str(port - 161), K6300_COMMUNITY="lab-7"),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            try:
                deadline = time.monotonic() + 280
                children = {}
                while time.monotonic() < deadline and proc.poll() is None and len(children) < 2:
                    for pid in os.listdir("/proc"):
                        if pid.isdigit() and self.ppid(pid) == proc.pid:
                            name = self.program(pid)
                            if name in ("k6300-bridge", "qemu-system-arm"):
                                children[name] = pid
                    time.sleep(0.2)
                with open(err_path) as f:
                    self.assertEqual(len(children), 2, f.read())
                proc.terminate()
                self.assertEqual(proc.wait(timeout=20), 143)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                    for pid in children.values():
                        try:
                            os.kill(int(pid), signal.SIGKILL)
                        except OSError:
                            pass
            # The script reaps both before it ends.
            self.assertEqual([name for name, pid in children.items() if os.path.exists(f"/proc/{pid}")], [])
            # A community setting cannot reach the emulated firmware: the script says so, first.
            with open(err_path) as f:
                self.assertRegex(f.read(), r"\Ascripts/run-board: warning: K6300_COMMUNITY does not reach the "
                                 r"emulated board[^\n]*\nk6300-bridge: listening on ")

    @staticmethod
    def program(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return os.path.basename(f.read().split(b"\0")[0].decode())
        except OSError:
            return None

    @staticmethod
    def ppid(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            return None


class Deps(unittest.TestCase):
    def listed(self, *args):
        r = subprocess.run([script("deps"), *args, "--list"], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        return set(r.stdout.split())

    def test_the_board_needs_only_a_few_packages(self):
        board, everything = self.listed("board"), self.listed()
        self.assertLess(board, everything)
        self.assertIn("cmake", board)
        self.assertIn("snmp", board)  # the README's next commands query the board with net-snmp's tools
        managers = self.listed("managers")
        self.assertLess(board, managers)
        self.assertLess(managers, everything)
        self.assertLessEqual({"python3", "python3-pysnmp4", "snmpd"}, managers)  # k6300-fleet, scripts/proxy-board
        for heavy in ("qemu-system-arm", "gcc-arm-none-eabi", "qt6-base-dev", "tshark", "valgrind", "chromium"):
            self.assertNotIn(heavy, board)
            self.assertIn(heavy, everything)
        r = subprocess.run([script("deps"), "boards"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
