"""Runs build/bin/k6300-tcpserver: the server's console trace on standard
output, and the host side ending it after the allowed accept passes."""

import os
import subprocess
import sys

PROGRAM = sys.argv[1]
TRACE = b"XXX : 100\r\nXXX : 102\r\nXXX : 104\r\n"
failures = []


def run(passes):
    env = dict(os.environ)
    env.pop("K6300_TCPSERVER_PASSES", None)
    if passes is not None:
        env["K6300_TCPSERVER_PASSES"] = passes
    return subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30)


def check(passes, stop_text, warns):
    r = run(passes)
    where = f"K6300_TCPSERVER_PASSES={passes!r}"
    if r.returncode != 0:
        failures.append(f"{where}: exit status {r.returncode}")
    # Whatever the bring-up prints comes first; the server's trace is last.
    if not r.stdout.endswith(TRACE) or r.stdout.count(b"XXX") != 3:
        failures.append(f"{where}: stdout {r.stdout!r}")
    stderr = r.stderr.decode(errors="replace")
    if f"stopped after {stop_text} accept passes" not in stderr:
        failures.append(f"{where}: stderr {stderr!r}")
    if warns != ("K6300_TCPSERVER_PASSES must be" in stderr):
        failures.append(f"{where}: warning expected {warns}, stderr {stderr!r}")


check(None, "3", False)
check("1", "1", False)
check("500", "500", False)
for bad in ("0", "-4", "many", "7x", "99999999999999999999"):
    check(bad, "3", True)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
