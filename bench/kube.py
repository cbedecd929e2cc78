"""bench/run's section 7: N boards as pods under `podman kube play` (the
shipped manifest, on a network of the run's own) against the same N boards
under k6300-fleet on loopback: start-up time until every board answers,
idle CPU and memory per board. Prints the section's table lines.

Run as root: /usr/bin/python3 bench/kube.py SOURCE_DIR BIN_DIR PODS IDLE_SECONDS
"""

import copy
import json
import os
import random
import secrets
import subprocess
import sys
import tempfile
import time

import yaml

SOURCE, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests", "common"))
sys.dont_write_bytecode = True
import contract  # noqa: E402
PODS, IDLE = int(sys.argv[3]), float(sys.argv[4])
RUN = f"k6300-bench-{os.getpid()}-{secrets.token_hex(3)}"
ENV = dict(os.environ, CONTAINERS_CONF=os.path.join(SOURCE, "deploy", "podman", "containers.conf"))


def podman(*args, timeout=120, check=True):
    r = subprocess.run(["podman", *args], env=ENV, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError(f"podman {' '.join(args[:2])}: {r.stderr.strip()[:200]}")
    return r.stdout


def cpu_seconds(pids):
    """Run time of every thread of the processes (schedstat, nanoseconds)."""
    total = 0
    for p in pids:
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return total / 1e9


def rss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total


def parent(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def answering(targets, deadline):
    """Waits until every (address, port) answers a Get; True if all did."""
    left = list(targets)
    while left and time.monotonic() < deadline:
        r = subprocess.run(["snmpget", "-v1", "-c", contract.COMMUNITY, "-t", "1", "-r", "0", f"udp:{left[0][0]}:{left[0][1]}",
                            contract.MIB_SYSTEM + ".5.0"], env=dict(os.environ, MIBS=""), capture_output=True, timeout=10)
        if r.returncode == 0:
            left.pop(0)
        else:
            time.sleep(0.1)
    return not left


def idle(pids):
    c0, t0 = cpu_seconds(pids), time.monotonic()
    time.sleep(IDLE)
    return (cpu_seconds(pids) - c0) / (time.monotonic() - t0) * 100


def pods():
    """start s, idle CPU % per board and per pod, RSS KiB per board and per
    pod (the board, the pod's infra process and the two conmon)."""
    image = subprocess.run([os.path.join(SOURCE, "scripts", "image"), "--program",
                            os.path.join(BIN, "k6300-snmp-static"), "--name", f"localhost/{RUN}"],
                           env=ENV, capture_output=True, text=True, timeout=600)
    if image.returncode != 0:
        raise RuntimeError(f"scripts/image: {image.stderr.strip()[-600:]}")
    tag = image.stdout.strip()
    network = f"{RUN}-net"
    with open(os.path.join(SOURCE, "deploy", "kubernetes", "k6300-boards.yaml")) as f:
        deployment = copy.deepcopy(next(d for d in yaml.safe_load_all(f) if d["kind"] == "Deployment"))
    deployment["metadata"]["name"] = RUN
    deployment["spec"]["replicas"] = PODS
    deployment["spec"]["template"]["spec"]["containers"][0]["image"] = tag
    play = tempfile.NamedTemporaryFile("w", prefix=f"{RUN}-", suffix=".yaml", delete=False)
    yaml.safe_dump(deployment, play)
    play.close()
    try:
        podman("network", "create", network)
        t0 = time.monotonic()
        podman("kube", "play", "--network", network, play.name, timeout=900)
        names = [f"{RUN}-pod-{i}" for i in range(PODS)]
        ips = [podman("inspect", f"{n}-board", "--format",
                      "{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}").strip() for n in names]
        if not answering([(ip, contract.AGENT_PORT) for ip in ips], time.monotonic() + 300):
            raise RuntimeError("not every pod answered")
        started = time.monotonic() - t0
        boards = [int(podman("inspect", f"{n}-board", "--format", "{{.State.Pid}}")) for n in names]
        infra = [int(podman("inspect", podman("pod", "inspect", n, "--format", "{{.InfraContainerID}}").strip(),
                            "--format", "{{.State.Pid}}")) for n in names]
        every = boards + infra + [parent(p) for p in boards + infra]  # and the two conmon of each pod
        time.sleep(1)
        cpu_all = idle(every)
        cpu_boards = idle(boards)
        return (started, cpu_boards / PODS, cpu_all / PODS, rss_kib(boards) / PODS, rss_kib(every) / PODS)
    finally:
        podman("kube", "down", play.name, timeout=900, check=False)
        podman("network", "rm", "--force", network, check=False)
        podman("rmi", "--force", tag, check=False)
        os.remove(play.name)


def fleet():
    """The same numbers for k6300-fleet: per board, and with the fleet's share."""
    base = f"127.{random.randint(100, 250)}.{random.randint(0, 255)}.1"
    port = random.randint(20000, 60000)
    t0 = time.monotonic()
    proc = subprocess.Popen([os.path.join(BIN, "k6300-fleet"), "-n", str(PODS), "--address", base, "--port", str(port),
                             "--log-limit", "0", "--json", "--start-timeout", "300"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        boards = json.loads(proc.stdout.readline())
        started = time.monotonic() - t0
        pids = [b["pid"] for b in boards]
        time.sleep(1)
        cpu_all = idle(pids + [proc.pid])
        cpu_boards = idle(pids)
        return (started, cpu_boards / PODS, cpu_all / PODS, rss_kib(pids) / PODS, rss_kib(pids + [proc.pid]) / PODS)
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def main():
    if os.geteuid() != 0:
        print("   n/a (podman's pods here need root)")
        return 0
    try:
        f = fleet()
        p = pods()
    except (RuntimeError, subprocess.TimeoutExpired, ValueError, OSError) as e:
        print(f"   n/a ({e})")
        return 1
    print(f"   {'':28} {'start s':>8} {'idle CPU %/board':>17} {'with overhead':>14} {'RSS KiB/board':>14} "
          f"{'with overhead':>14}")
    for label, row in ((f"k6300-fleet, {PODS} boards", f), (f"podman kube play, {PODS} pods", p)):
        print(f"   {label:28} {row[0]:8.1f} {row[1]:17.3f} {row[2]:14.3f} {row[3]:14.0f} {row[4]:14.0f}")
    ratios = [f"{p[i] / f[i]:.2f}" if f[i] else "n/a" for i in range(5)]
    print(f"   {'pods / fleet':28} {ratios[0]:>8} {ratios[1]:>17} {ratios[2]:>14} {ratios[3]:>14} {ratios[4]:>14}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
