"""Every script and program answers --help and --version, refuses an unknown
option with status 2, and accepts every option its help lists: each listed
option (with a value when the help gives one) followed by a made-up option
must be refused for the made-up one, never reported unknown itself. The
programs are found in the build's bin folder and the scripts in scripts/
and bench/, so a new one is covered without being named here.

Run: help_test.py SOURCE_DIR BIN_DIR [unittest arguments]
"""

import os
import re
import subprocess
import shutil
import sys
import tempfile
import unittest

SOURCE = BIN = None
RUNTIME = tempfile.mkdtemp(prefix="k6300-help-")  # for the Qt dialog, which wants one
SENTINEL = "--zz-not-an-option"
# Helpers of the tests and the build, not programs anyone runs by hand.
NOT_PROGRAMS = re.compile(r"(_tests?$|-static$|^k6300-target-|^fuzz_)")
UNKNOWN = r"(unknown|unrecognized|not an option|invalid option)[^\n]*(?<![\w-])-{0,2}%s(?![\w-])"


def programs():
    found = []
    for name in sorted(os.listdir(BIN)):
        path = os.path.join(BIN, name)
        if os.path.isfile(path) and os.access(path, os.X_OK) and not NOT_PROGRAMS.search(name):
            found.append(path)
    for folder in ("scripts", "bench"):
        for name in sorted(os.listdir(os.path.join(SOURCE, folder))):
            path = os.path.join(SOURCE, folder, name)
            if os.path.isfile(path) and os.access(path, os.X_OK) and name not in ("smoke",):
                found.append(path)
    return found


def run(args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env = {k: v for k, v in env.items() if not k.startswith("K6300_")}
    env.setdefault("XDG_RUNTIME_DIR", RUNTIME)
    # In a scratch folder, so a program that takes an option for a file name
    # cannot write into the tree.
    return subprocess.run(args, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL, env=env,
                          cwd=RUNTIME)


def listed_options(text):
    """(option, takes a value) for each option the help lists, every spelling."""
    options = {}
    for line in text.splitlines():
        entry = line.strip()
        if not entry.startswith("-") or entry.startswith("--help") and "|" in entry:
            continue
        head = re.split(r"\s{2,}", entry)[0]
        forms = [re.fullmatch(r"(-[A-Za-z0-9]|--[a-z0-9][a-z0-9-]*)(?:[ =](\S+))?", f.strip())
                 for f in head.split(", ")]
        forms = [m for m in forms if m]
        # "-o, --output OUTPUT" spells one option twice: the value is both spellings'.
        alias = len(forms) == 2 and not forms[0].group(1).startswith("--") and forms[1].group(1).startswith("--")
        for m in forms:
            options[m.group(1)] = bool(m.group(2)) or (alias and bool(forms[1].group(2)))
    return options


def value_for(option):
    if "port" in option:
        return "1161"
    if "address" in option or "bind" in option or option == "--host" or option == "--board":
        return "127.0.0.1:1161" if option == "--board" else "127.0.0.1"
    return "1"


class Help(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(SOURCE, "VERSION")) as f:
            self.version = f.read().strip()

    def probe(self, prefix, option, takes_value):
        args = prefix + [option] + ([value_for(option)] if takes_value else []) + [SENTINEL]
        r = run(args)
        self.assertNotEqual(r.returncode, 0, args)
        self.assertIsNone(re.search(UNKNOWN % re.escape(option.lstrip("-")), r.stderr, re.I), (args, r.stderr))

    def test_every_program_and_script(self):
        found = programs()
        self.assertGreater(len(found), 20)
        for path in found:
            name = os.path.basename(path)
            with self.subTest(program=name):
                h = run([path, "--help"])
                self.assertEqual((h.returncode, h.stderr), (0, ""), name)
                self.assertTrue(h.stdout.strip(), name)
                v = run([path, "--version"])
                self.assertEqual((v.returncode, v.stderr), (0, ""), name)
                self.assertTrue(v.stdout.splitlines()[0].endswith(" " + self.version), (name, v.stdout))
                bad = run([path, SENTINEL])
                self.assertEqual((bad.returncode, bad.stdout), (2, ""), (name, bad.stderr))
                self.assertIn(SENTINEL.lstrip("-"), bad.stderr)
                options = listed_options(h.stdout)
                self.assertIn("--version", h.stdout, name)
                if name == "fyrnpack":
                    self.check_commands(path, h.stdout, options)
                    continue
                for option, takes_value in options.items():
                    if option not in ("--help", "-h", "--version"):
                        self.probe([path], option, takes_value)

    def check_commands(self, path, text, options):
        # fyrnpack: each command lists the options it takes.
        commands = re.findall(r"^  (\w+)\n(?:      .*\n)*?      options: (.*)$", text, re.M)
        self.assertGreaterEqual(len(commands), 4, text)
        for command, names in commands:
            for option in names.split():
                self.assertIn(option, options, "%s: %s is not in the Options list" % (command, option))
                self.probe([path, command], option, options[option])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SOURCE, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
    finally:
        shutil.rmtree(RUNTIME, ignore_errors=True)
