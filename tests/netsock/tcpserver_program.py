"""Runs build/bin/k6300-tcpserver: the server's console trace on standard
output, and the host side ending it after the allowed accept passes; a
malformed pass count stops it before it starts, with status 2."""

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


def check(passes, stop_text):
    r = run(passes)
    where = f"K6300_TCPSERVER_PASSES={passes!r}"
    if r.returncode != 0:
        failures.append(f"{where}: exit status {r.returncode}")
    # Whatever the bring-up prints comes first; the server's trace is last.
    if not r.stdout.endswith(TRACE) or r.stdout.count(b"XXX") != 3:
        failures.append(f"{where}: stdout {r.stdout!r}")
    stderr = r.stderr.decode(errors="replace")
    if stderr != f"k6300-tcpserver: stopped after {stop_text} accept passes\n":
        failures.append(f"{where}: stderr {stderr!r}")


def refused(passes):
    r = run(passes)
    where = f"K6300_TCPSERVER_PASSES={passes!r}"
    stderr = r.stderr.decode(errors="replace")
    if r.returncode != 2 or r.stdout or not stderr.startswith("k6300-tcpserver: K6300_TCPSERVER_PASSES must be"):
        failures.append(f"{where}: status {r.returncode}, stdout {r.stdout!r}, stderr {stderr!r}")


check(None, "3")
check("1", "1")
check("500", "500")
for bad in ("", "0", "-4", "many", "7x", "99999999999999999999"):
    refused(bad)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
