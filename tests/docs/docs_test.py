"""The commands the README and docs/ show, checked against what they name:
every command line of their shell blocks names a script of the tree, a
program of the build or a tool on PATH, and every long option it gives one
of our scripts or programs is one that program's --help lists. The README's
Fyrnpack block runs as written (its /tmp outputs in a folder of the test's
own), its board block against a board the test starts, and its web block
packs, runs the web board and opens its page.

Run: docs_test.py SOURCE_DIR BIN_DIR [unittest arguments]
"""

import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.dont_write_bytecode = True
import boardproc  # noqa: E402
import webboard  # noqa: E402

SOURCE = BIN = None


def blocks(path):
    """The indented blocks of a markdown file, as lists of lines."""
    with open(path) as f:
        text = f.read()
    found = []
    for block in re.findall(r"(?:^|\n\n)((?:(?:    |\t)[^\n]*\n?)+)", text):
        found.append([line[4:] for line in block.splitlines()])
    return found


def commands(lines):
    """The shell command lines of a block: a '$ ' prompt's line, or a line whose
    first word (after VAR= settings) is one of ours or a tool on PATH.
    Continuation lines are joined; comments dropped."""
    joined, out = [], []
    for line in lines:
        if joined and joined[-1].endswith("\\"):
            joined[-1] = joined[-1][:-1] + " " + line.strip()
        else:
            joined.append(line)
    for line in joined:
        text = line[2:] if line.startswith("$ ") else line
        try:
            words = shlex.split(text, comments=True)
        except ValueError:
            continue
        while words and re.fullmatch(r"[A-Z_][A-Z0-9_]*=\S*", words[0]):
            words.pop(0)
        if not words:
            continue
        first = words[0]
        if first.endswith("/") or first in ("export", "cd", "set", "source", ".", "for", "if", "while"):
            continue  # a folder of a listing, or the shell's own
        ours = first.startswith(("scripts/", "build/bin/", "bench/", "build-fuzz/bin/"))
        if ours or line.startswith("$ ") or (shutil.which(first) and not first.startswith("-")):
            out.append(words)
    return out


def help_of(program):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60, env=env)
    return r.stdout


class Docs(unittest.TestCase):
    def resolve(self, word):
        if word.startswith("build/bin/"):
            return os.path.join(BIN, word[len("build/bin/"):])
        if "/" in word:
            return os.path.join(SOURCE, word)
        return shutil.which(word) or os.path.join(BIN, word)

    def test_every_command_names_a_program_and_its_options(self):
        files = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
        helps = {}
        checked = 0
        for path in files:
            for block in blocks(path):
                for words in commands(block):
                    name = words[0]
                    if name.startswith("build-fuzz/"):
                        continue  # the fuzz build's programs: checked by the fuzz tests
                    program = self.resolve(name)
                    with self.subTest(file=os.path.basename(path), command=" ".join(words)):
                        self.assertTrue(os.path.exists(program), program)
                        base = os.path.basename(program)
                        if not (name.startswith(("scripts/", "build/bin/", "bench/")) or
                                os.path.dirname(program) == BIN or base.startswith(("fyrnpack", "k6300-"))):
                            continue
                        if base not in helps:
                            helps[base] = help_of(program)
                            if base == "fyrnpack":
                                helps[base] += help_of(os.path.join(BIN, "fyrnpack-serve"))
                        for word in words[1:]:
                            if word == "--":
                                break  # what follows is another program's (QEMU's)
                            option = word.split("=", 1)[0]
                            if option.startswith("--") and option != "--":
                                self.assertIn(option, helps[base], "%s does not list %s" % (base, option))
                        checked += 1
        self.assertGreater(checked, 20)

    def test_the_fyrnpack_block_runs_as_written(self):
        readme = os.path.join(SOURCE, "README.md")
        block = next(b for b in blocks(readme) if any("fyrnpack source" in line for line in b))
        with tempfile.TemporaryDirectory(prefix="k6300-docs-") as tmp:
            for words in commands(block):
                words = [w.replace("/tmp", tmp) if w.startswith("/tmp") else w for w in words]
                words[0] = self.resolve(words[0])
                with self.subTest(command=" ".join(words)):
                    if words[1] == "serve":
                        words[2:2] = ["--port", "0"]  # a free port: other runs use 8080
                        self.serves(words)
                        continue
                    r = subprocess.run(words, cwd=SOURCE, capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(os.path.join(tmp, "romfs.c")))

    def serves(self, words):
        p = subprocess.Popen(words, cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertRegex(p.stdout.readline(), r"^http://127\.0\.0\.1:\d+/")
        finally:
            p.send_signal(signal.SIGINT)
            p.wait(timeout=10)

    def test_the_web_block_packs_runs_and_opens(self):
        # Pack as written; run the board on the image on a free port (the
        # listening line gives its URL); open the URL as the block's last
        # line does, with a plain HTTP client in the browser's place.
        readme = os.path.join(SOURCE, "README.md")
        block = next(b for b in blocks(readme) if any("k6300-web" in line for line in b))
        pack, run, open_ = commands(block)
        self.assertEqual((os.path.basename(run[0]), open_[0]), ("k6300-web", "chromium"))
        with tempfile.TemporaryDirectory(prefix="k6300-docs-") as tmp:
            pack = [w.replace("/tmp", tmp) if w.startswith("/tmp") else w for w in pack]
            r = subprocess.run([self.resolve(pack[0])] + pack[1:], cwd=SOURCE, capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(run[1], "/tmp/site.rom")
            with webboard.WebBoard(self.resolve(run[0]), os.path.join(tmp, "site.rom")) as board:
                url = re.sub(r":\d+/", ":%d/" % board.port, open_[1])
                with urllib.request.urlopen(url, timeout=10) as page:
                    self.assertEqual(page.status, 200)
                    with open(os.path.join(SOURCE, "examples", "web-firmware", "site", "index.htm"), "rb") as f:
                        # The page as packed, each live tag filled with a value.
                        parts = re.split(rb"<!--#[A-Za-z]+-->", f.read())
                        self.assertGreater(len(parts), 1)
                        self.assertRegex(page.read(), b"^" + b"[^<>]+".join(map(re.escape, parts)) + b"$")

    def test_the_board_block_runs_against_a_board(self):
        readme = os.path.join(SOURCE, "README.md")
        block = next(b for b in blocks(readme) if any("snmpwalk" in line and "1161" in line for line in b))
        with boardproc.BoardProcess(os.path.join(BIN, "k6300-snmp")) as board:
            for words in commands(block):
                words = [w.replace(":1161", ":%d" % board.port) for w in words]
                r = subprocess.run(words, capture_output=True, text=True, timeout=30, env=dict(os.environ, MIBS=""))
                self.assertEqual((r.returncode, r.stderr), (0, ""), words)
                self.assertIn("1.3.6.1", r.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SOURCE, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
