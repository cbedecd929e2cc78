"""A list of named checks for test scripts that walk through many steps: each
check prints one line and a failed one does not stop the script, so one run
shows every fault; commands that must succeed stop it with their output."""

import subprocess
import sys


class Checklist:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    @staticmethod
    def run(cmd, timeout=300, **kw):
        """The command's output; its failure ends the script."""
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout,
                           stdin=subprocess.DEVNULL, **kw)
        if p.returncode != 0:
            print(p.stdout)
            raise SystemExit("FAIL: %s exited with %d" % (" ".join(cmd), p.returncode))
        return p.stdout

    def status(self):
        """The script's exit status, after a closing line."""
        if self.failures:
            print("%d checks FAILED" % len(self.failures))
            return 1
        print("all checks passed")
        return 0
