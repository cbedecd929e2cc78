"""The board's OCI image and its Kubernetes manifest under podman: the image
built by scripts/image runs with a published loopback port, answers
net-snmp's snmpwalk, keeps its diagnostics on lines of their own in the
container's log and stops at once on SIGTERM; the manifest, played with
`podman kube play` at 3 replicas on a network of the test's own, gives three
pods that each answer on their own IP with their pod's name as sysName, and
`podman kube down` leaves none of them behind.

Every name (image, containers, pods, network) carries this run's own suffix,
every podman call has a timeout, and everything made is removed at the end,
also after a failure.

Run as root: /usr/bin/python3 container_test.py SOURCE_DIR BIN_DIR [unittest arguments]
"""

import copy
import json
import os
import re
import secrets
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.dont_write_bytecode = True  # keep the source tree clean

import contract  # noqa: E402
from mib import ROWS, SYS_LOCATION, SYS_NAME  # noqa: E402

SOURCE = BIN = None
RUN = f"k6300-test-{os.getpid()}-{secrets.token_hex(3)}"  # every name of this run begins so
IMAGE = None
ENV = None
MANIFEST = "deploy/kubernetes/k6300-boards.yaml"


def podman(*args, timeout=60, check=True):
    r = subprocess.run(["podman", *args], env=ENV, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError(f"podman {' '.join(args)}: status {r.returncode}\n{r.stderr}")
    return r


def netsnmp(tool, address, *oids, port=161):
    r = subprocess.run([tool, "-v1", "-c", "gantry", "-On", "-t", "1", "-r", "1", f"udp:{address}:{port}", *oids],
                       env=dict(os.environ, MIBS=""), capture_output=True, text=True, timeout=30)
    rows = [re.match(r"^(\S+) = ([^:]+): ?(.*)$", line).groups() for line in r.stdout.splitlines()
            if line.startswith(".")]
    return r.returncode, [(oid.lstrip("."), kind, value) for oid, kind, value in rows]


def answers(address, port=161, seconds=20):
    """Waits until the board at address:port answers a Get (it binds its
    port after the second of its start-up blinks)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if netsnmp("snmpget", address, SYS_NAME, port=port)[0] == 0:
            return True
        time.sleep(0.2)
    return False


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def setUpModule():
    global IMAGE, ENV
    if os.geteuid() != 0:
        raise unittest.SkipTest("podman's networks and pods here need root")
    # The two settings podman needs on this kind of machine (runc, limits).
    ENV = dict(os.environ, CONTAINERS_CONF=os.path.join(SOURCE, "deploy", "podman", "containers.conf"))
    r = subprocess.run([os.path.join(SOURCE, "scripts", "image"), "--program",
                        os.path.join(BIN, "k6300-snmp-static"), "--name", f"localhost/{RUN}"],
                       env=ENV, capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise AssertionError(f"scripts/image: status {r.returncode}\n{r.stderr}")
    IMAGE = r.stdout.strip()


def tearDownModule():
    if IMAGE:
        podman("rmi", "--force", IMAGE, check=False)


class Image(unittest.TestCase):
    def test_the_image_is_tagged_with_the_version_and_runs_as_nobody(self):
        with open(os.path.join(SOURCE, "VERSION")) as f:
            version = f.read().strip()
        self.assertEqual(IMAGE, f"localhost/{RUN}:{version}")
        user = podman("image", "inspect", IMAGE, "--format", "{{.Config.User}}").stdout.strip()
        self.assertEqual(user, "65534:65534")
        # scripts/image gives the Containerfile the contract's port.
        exposed = podman("image", "inspect", IMAGE, "--format", "{{json .Config.ExposedPorts}}").stdout
        self.assertEqual(list(json.loads(exposed)), [f"{contract.AGENT_PORT}/udp"])

    def test_run_walk_and_stop(self):
        name, port = f"{RUN}-run", free_udp_port()
        self.addCleanup(podman, "rm", "--force", "--time", "0", name, check=False)
        podman("run", "--detach", "--name", name, "--cap-add", "NET_BIND_SERVICE",
               "--publish", f"127.0.0.1:{port}:161/udp", "--env", "K6300_SYSNAME=run-1", IMAGE)
        self.assertTrue(answers("127.0.0.1", port), podman("logs", name, check=False).stderr)
        rc, rows = netsnmp("snmpwalk", "127.0.0.1", "1.3.6", port=port)
        self.assertEqual(rc, 0)
        self.assertEqual([r[0] for r in rows], ROWS)
        self.assertEqual(rows[ROWS.index(SYS_NAME)][2], '"run-1"')

        # The board ends on SIGTERM itself (status 143): a PID 1 that ignored
        # it would be killed after the 10 s grace (137). The stop takes about
        # a second of podman's own work, more on a loaded machine.
        t0 = time.monotonic()
        podman("stop", "--time", "10", name, timeout=30)
        self.assertLess(time.monotonic() - t0, 5.0)
        self.assertEqual(podman("inspect", name, "--format", "{{.State.ExitCode}}").stdout.strip(), "143")
        # The log merges the console and standard error: every diagnostic
        # begins a line, though the console's line before it was unfinished.
        log = subprocess.run(["podman", "logs", name], env=ENV, capture_output=False, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=30).stdout.decode("latin-1")
        self.assertIn("k6300-snmp: listening on udp 0.0.0.0:161", log)
        self.assertIsNone(re.search(r"[^\n]k6300-snmp: ", log), log[-600:])


def manifest(replicas, network_name):
    """The shipped manifest with this run's image and name."""
    with open(os.path.join(SOURCE, MANIFEST)) as f:
        docs = list(yaml.safe_load_all(f))
    deployment = copy.deepcopy(next(d for d in docs if d["kind"] == "Deployment"))
    deployment["metadata"]["name"] = network_name
    deployment["spec"]["replicas"] = replicas
    deployment["spec"]["template"]["spec"]["containers"][0]["image"] = IMAGE
    return deployment


class Kube(unittest.TestCase):
    def test_the_manifest_names_this_versions_image(self):
        with open(os.path.join(SOURCE, "VERSION")) as f:
            version = f.read().strip()
        with open(os.path.join(SOURCE, MANIFEST)) as f:
            deployment = next(d for d in yaml.safe_load_all(f) if d["kind"] == "Deployment")
        self.assertEqual(deployment["spec"]["template"]["spec"]["containers"][0]["image"],
                         f"localhost/k6300-snmp:{version}")

    def test_the_manifests_state_the_contracts_port(self):
        # The manifests are plain files a cluster reads: they state the agent's
        # port themselves, and must state the contract's.
        with open(os.path.join(SOURCE, MANIFEST)) as f:
            deployment = next(d for d in yaml.safe_load_all(f) if d["kind"] == "Deployment")
        sysctls = {s["name"]: s["value"] for s in deployment["spec"]["template"]["spec"]["securityContext"]["sysctls"]}
        self.assertEqual(sysctls["net.ipv4.ip_unprivileged_port_start"], str(contract.AGENT_PORT))
        with open(os.path.join(SOURCE, "deploy", "kubernetes", "k6300-boards-service.yaml")) as f:
            service = yaml.safe_load(f)
        self.assertEqual([p["port"] for p in service["spec"]["ports"]], [contract.AGENT_PORT])

    def test_three_pods_each_answer_on_their_ip_with_their_own_name(self):
        network = f"{RUN}-net"
        podman("network", "create", network)
        self.addCleanup(podman, "network", "rm", "--force", network, check=False)
        with tempfile.NamedTemporaryFile("w", prefix=f"{RUN}-", suffix=".yaml", delete=False) as f:
            yaml.safe_dump(manifest(3, RUN), f)
        self.addCleanup(os.remove, f.name)
        self.addCleanup(podman, "kube", "down", f.name, timeout=120, check=False)
        podman("kube", "play", "--network", network, f.name, timeout=120)

        pods = podman("pod", "ps", "--filter", f"name=^{RUN}-pod-", "--format", "{{.Name}}").stdout.split()
        self.assertEqual(sorted(pods), [f"{RUN}-pod-{i}" for i in range(3)])
        for pod in pods:
            with self.subTest(pod=pod):
                ip = podman("inspect", f"{pod}-board", "--format",
                            "{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}").stdout.strip()
                self.assertRegex(ip, r"^\d+\.\d+\.\d+\.\d+$")
                self.assertTrue(answers(ip), podman("logs", f"{pod}-board", check=False).stderr)
                rc, rows = netsnmp("snmpwalk", ip, "1.3.6")
                self.assertEqual(rc, 0)
                self.assertEqual([r[0] for r in rows], ROWS)
                self.assertEqual(rows[ROWS.index(SYS_NAME)][2], f'"{pod}"')
                self.assertEqual(rows[ROWS.index(SYS_LOCATION)][2], '"kubernetes"')

        podman("kube", "down", f.name, timeout=120)
        self.assertEqual(podman("pod", "ps", "--filter", f"name=^{RUN}", "--format", "{{.Name}}").stdout, "")
        self.assertEqual(podman("ps", "--all", "--filter", f"name=^{RUN}", "--format", "{{.Names}}").stdout, "")


if __name__ == "__main__":
    SOURCE, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
