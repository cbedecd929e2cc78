#!/usr/bin/python3
"""k6300-fleet: runs many simulated K6300-EVB boards at once on loopback.

Each board is one k6300-snmp process. Board i (from 1) listens either on its
own address (base address + i - 1, all on one port) or, with --ports, on one
address and its own port (base port + i - 1). The fleet sends nothing until
every board has said on standard error that it listens on its own address:
one that cannot bind its address (held by another fleet's board, say) ends
the start-up, so no board that another program started is ever written to.
Then the fleet gives each board its identity through the board's own SNMP
interface: a SetRequest of sysName, sysLocation and sysContact. It then prints one line per board
(address, port, community, name; --json for one JSON line), keeps each board's
console in a log file of bounded size, and stops every board on Ctrl-C, SIGTERM
or after --seconds.
"""

import argparse
import ctypes
import ipaddress
import json
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from pyasn1.codec.ber import decoder, encoder
from pyasn1.error import PyAsn1Error
from pysnmp.proto import api

PROG = "k6300-fleet"
VERSION = "@PROJECT_VERSION@"

# The board's facts, written in by the build from its contract (contract/k6300.json).
AGENT_PORT = int("@K6300_AGENT_PORT@")  # the agent's UDP port on the board; K6300_PORT_OFFSET moves it
PORT_OFFSET = int("@K6300_HOST_PORT_OFFSET@")  # the board's default K6300_PORT_OFFSET
# From the firmware's headers, filled in by fleet/CMakeLists.txt.
DEFAULT_COMMUNITY = "@K6300_AGENT_COMMUNITY@"  # the board's built-in community
COMMUNITY_MAX = int("@K6300_AGENT_COMMUNITY_MAX@")  # octets the board accepts in K6300_COMMUNITY
VALUE_MAX = int("@K6300_AGENT_VALUE_MAX@")  # octets the board keeps for a written system object

SYSTEM = "@K6300_MIB_SYSTEM@"  # the MIB-II system group's rows: SYSTEM.n.0
SYS_UPTIME, SYS_CONTACT, SYS_NAME, SYS_LOCATION = (f"{SYSTEM}.{n}.0" for n in (3, 4, 5, 6))

PROBE_INTERVAL = 0.25  # seconds between probes of a board that has not answered yet
LOG_CHECK_INTERVAL = 0.25  # seconds between looks at the log sizes
STOP_GRACE = 5.0  # seconds boards get to end after SIGTERM before SIGKILL
# The line a board writes on standard error once its agent's socket is bound.
LISTENING = re.compile(r": listening on udp ([0-9.]+):([0-9]+) ")

V1 = api.protoModules[api.protoVersion1]


class UsageError(Exception):
    pass


# --------------------------------------------------------------- arguments

def size_arg(text):
    """A byte count: digits with an optional K or M (powers of 1024)."""
    factor = 1
    t = text.strip()
    if t[-1:].upper() in ("K", "M"):
        factor = 1024 if t[-1].upper() == "K" else 1024 * 1024
        t = t[:-1]
    if not t.isdigit():
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (bytes, or with K or M)")
    return int(t) * factor


def count_arg(text):
    if not text.isdigit() or not 1 <= int(text) <= 4096:
        raise argparse.ArgumentTypeError(f"board count must be 1..4096, not {text!r}")
    return int(text)


def port_arg(text):
    if not text.isdigit() or not AGENT_PORT <= int(text) <= 65535:
        raise argparse.ArgumentTypeError(
            f"port must be {AGENT_PORT}..65535 (the board moves its port {AGENT_PORT} up), not {text!r}")
    return int(text)


def seconds_arg(text):
    try:
        v = float(text)
    except ValueError:
        v = -1
    if not 0 < v <= 10 * 365 * 86400:
        raise argparse.ArgumentTypeError(f"seconds must be a positive number, not {text!r}")
    return v


def address_arg(text):
    try:
        return ipaddress.IPv4Address(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an IPv4 address: {text!r}")


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, the program's name first, status 2.
        self.exit(2, f"{PROG}: {message} (see --help)\n")


def parse_args(argv):
    p = Parser(
        prog=PROG,
        description="Runs N simulated K6300-EVB boards (k6300-snmp) on loopback, each with its own "
                    "address (or port), community and identity, until Ctrl-C, SIGTERM or --seconds.",
        epilog="Exit status: 0 after a requested stop, 1 when a board failed to start or died, "
               "2 on bad arguments.")
    p.add_argument("-n", "--boards", type=count_arg, default=10, metavar="N",
                   help="number of boards (default 10)")
    p.add_argument("--ports", action="store_true",
                   help="one address, consecutive ports (default: consecutive addresses, one port)")
    p.add_argument("--address", type=address_arg, metavar="ADDR",
                   help="address of board 1 (default 127.0.1.1, with --ports 127.0.0.1); one off "
                        "loopback (0.0.0.0 with --ports) is for a container or network namespace "
                        "of the fleet's own and is warned about")
    p.add_argument("--port", type=port_arg, default=AGENT_PORT + PORT_OFFSET, metavar="PORT",
                   help=f"UDP port of board 1 (default {AGENT_PORT + PORT_OFFSET})")
    p.add_argument("--community", metavar="C",
                   help=f"community of every board (default: K6300_COMMUNITY, else the built-in {DEFAULT_COMMUNITY})")
    p.add_argument("--community-prefix", metavar="P",
                   help="board i gets community P followed by its number (P001, P002, ...)")
    p.add_argument("--name-prefix", default="k6300-board-", metavar="P",
                   help="board i gets sysName P followed by its number (default k6300-board-)")
    p.add_argument("--contact", default="fleet@k6300.example", metavar="TEXT",
                   help="sysContact of every board (default fleet@k6300.example)")
    p.add_argument("--log-dir", metavar="DIR",
                   help="folder for the consoles, board-NNN.log (default: a new folder in $TMPDIR)")
    p.add_argument("--log-limit", type=size_arg, default=1024 * 1024, metavar="BYTES",
                   help="a console log past this size moves to board-NNN.log.1 and starts again "
                        "(default 1M; K and M allowed; 0 discards the consoles)")
    p.add_argument("--seconds", type=seconds_arg, metavar="S",
                   help="stop every board S seconds after all have started")
    p.add_argument("--start-timeout", type=seconds_arg, default=30.0, metavar="S",
                   help="seconds for all boards to answer (default 30)")
    p.add_argument("--board", metavar="PROGRAM",
                   help="board program (default: k6300-snmp beside this program, else on PATH)")
    p.add_argument("--v2c", action="store_true",
                   help="start boards that answer SNMPv2c too (k6300-snmp-v2c in place of k6300-snmp)")
    p.add_argument("--json", action="store_true", help="print the boards as one line of JSON")
    p.add_argument("--version", action="version", version=f"{PROG} {VERSION}")
    return p.parse_args(argv)


# ------------------------------------------------------------------ boards

class Board:
    def __init__(self, index, width, address, port, community, name, location, contact, log):
        self.index = index
        self.label = f"{index:0{width}d}"
        self.address = address
        self.port = port
        self.community = community
        self.name = name
        self.location = location
        self.contact = contact
        self.log = log  # None when the console is discarded
        self.proc = None
        self.state = "starting"  # starting -> naming -> ready, or failed
        self.reason = ""
        self.last_sent = 0.0
        self.request_id = 0
        self.reported_exit = False
        self.err = None  # read end of the board's standard error
        self.err_tail = b""  # an unfinished line
        self.messages = []  # the board's last few lines on standard error
        self.listening = None  # (address, port) its listening line named

    def reach(self):
        """Where the fleet reaches the board: a board on 0.0.0.0 answers on loopback."""
        return ("127.0.0.1" if self.address == "0.0.0.0" else self.address, self.port)

    def where(self):
        return f"board {self.label} ({self.address}:{self.port})"

    def record(self):
        return {"board": self.index, "address": self.address, "port": self.port,
                "community": self.community, "name": self.name, "location": self.location,
                "contact": self.contact, "pid": self.proc.pid if self.proc else None, "log": self.log}


def plan(args):
    """The boards to start, or a UsageError naming what cannot be done."""
    n = args.boards
    width = max(3, len(str(n)))
    base = args.address or ipaddress.IPv4Address("127.0.0.1" if args.ports else "127.0.1.1")
    if args.ports:
        if args.port + n - 1 > 65535:
            raise UsageError(f"{n} ports from {args.port} pass 65535")
    elif base.is_loopback and int(base) + n - 1 > int(ipaddress.IPv4Address("127.255.255.254")):
        raise UsageError(f"{n} addresses from {base} leave 127.0.0.0/8")
    elif base.is_unspecified and n > 1:
        raise UsageError("boards on 0.0.0.0 share that one address: add --ports")
    elif not base.is_loopback and int(base) + n - 1 >= int(ipaddress.IPv4Address("255.255.255.255")):
        raise UsageError(f"{n} addresses from {base} pass 255.255.255.254")
    community = args.community or os.environ.get("K6300_COMMUNITY") or DEFAULT_COMMUNITY
    boards = []
    for i in range(1, n + 1):
        label = f"{i:0{width}d}"
        address = str(base) if args.ports else str(base + (i - 1))
        port = args.port + (i - 1) if args.ports else args.port
        c = args.community_prefix + label if args.community_prefix is not None else community
        name = args.name_prefix + label
        location = f"slot {label}, {address} port {port}"
        for what, value, limit in (("community", c, COMMUNITY_MAX), ("sysName", name, VALUE_MAX),
                                   ("sysLocation", location, VALUE_MAX),
                                   ("sysContact", args.contact, VALUE_MAX)):
            if not value:
                raise UsageError(f"the {what} of board {label} would be empty")
            if len(value.encode()) > limit:
                raise UsageError(f"the {what} of board {label} ({value!r}) is longer than {limit} octets")
        boards.append(Board(i, width, address, port, c, name, location, args.contact, None))
    return boards


def find_board_program(given, default="k6300-snmp"):
    if given:
        path = given if os.sep in given else shutil.which(given)
    else:
        beside = os.path.join(os.path.dirname(os.path.realpath(__file__)), default)
        path = beside if os.access(beside, os.X_OK) else shutil.which(default)
    if not path or not os.access(path, os.X_OK):
        raise UsageError(f"board program not found: {given or default}")
    return path


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_fleet():
    # A board outlives no fleet, even one killed with SIGKILL.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def launch(board, program):
    """Starts the board with its console (standard output) in its log and its
    standard error on a pipe the fleet reads (and copies into the log)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("K6300_BIND", "K6300_PORT_OFFSET", "K6300_COMMUNITY")}
    env.update({"K6300_BIND": board.address, "K6300_PORT_OFFSET": str(board.port - AGENT_PORT),
                "K6300_COMMUNITY": board.community})
    read, write = os.pipe()
    try:
        # Append mode: after the fleet truncates the file the board goes on
        # writing at its new end instead of leaving a hole.
        out = open(board.log, "ab") if board.log else subprocess.DEVNULL
        try:
            board.proc = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=out, stderr=write,
                                          env=env, preexec_fn=_die_with_fleet, process_group=0)
        finally:
            if out is not subprocess.DEVNULL:
                out.close()
    except BaseException:
        os.close(read)
        raise
    finally:
        os.close(write)
    os.set_blocking(read, False)
    board.err = read


def read_stderr(board):
    """Takes what the board wrote on standard error: copies it into its log,
    keeps its last lines and notes its listening line. False at its end."""
    try:
        data = os.read(board.err, 65536)
    except (BlockingIOError, InterruptedError):
        return True
    if board.log and data:
        try:
            with open(board.log, "ab") as f:
                f.write(data)
        except OSError:
            pass
    lines = (board.err_tail + data).split(b"\n")
    board.err_tail = lines.pop() if data else b""
    if not data and lines[-1] == b"":
        lines.pop()
    for raw in lines:
        line = raw.decode("utf-8", "replace").strip()
        if not line:
            continue
        board.messages = board.messages[-7:] + [line]
        m = LISTENING.search(line)
        if m and board.listening is None:
            board.listening = (m.group(1), int(m.group(2)))
    return bool(data)


def exit_reason(board):
    """Why a board's process ended: its status and its last message."""
    code = board.proc.returncode
    how = f"killed by signal {-code}" if code < 0 else f"exited with status {code}"
    mine = [l for l in board.messages if l.startswith("k6300")]
    last = (mine or board.messages or [""])[-1]
    return f"{how}: {last}" if last else how


def trim_log(board, limit):
    """Moves a log past the limit to .1 and empties it."""
    try:
        if os.path.getsize(board.log) <= limit:
            return
        shutil.copyfile(board.log, board.log + ".1")
        os.truncate(board.log, 0)
    except OSError:
        pass


# -------------------------------------------------------------------- SNMP

class Manager:
    """One UDP socket (on 127.0.0.1, or on the boards' own address off
    loopback) that talks SNMPv1 to every board; answers are matched by sender
    and request-id."""

    def __init__(self, address="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.next_id = 1

    def send(self, board, pdu_type, bindings):
        pdu = pdu_type()
        V1.apiPDU.setDefaults(pdu)
        self.next_id = self.next_id % 0x7FFFFFFF + 1
        board.request_id = self.next_id
        V1.apiPDU.setRequestID(pdu, board.request_id)
        V1.apiPDU.setVarBinds(pdu, bindings)
        msg = V1.Message()
        V1.apiMessage.setDefaults(msg)
        V1.apiMessage.setCommunity(msg, board.community)
        V1.apiMessage.setPDU(msg, pdu)
        try:
            self.sock.sendto(encoder.encode(msg), board.reach())
        except OSError:
            pass  # a board not listening yet refuses; the next probe tries again
        board.last_sent = time.monotonic()

    def get(self, board, oid):
        self.send(board, V1.GetRequestPDU, [(oid, V1.Null(""))])

    def set_identity(self, board):
        self.send(board, V1.SetRequestPDU, [(SYS_NAME, V1.OctetString(board.name)),
                                             (SYS_LOCATION, V1.OctetString(board.location)),
                                             (SYS_CONTACT, V1.OctetString(board.contact))])

    def answers(self):
        """(sender, request-id, error-status) of every datagram waiting."""
        out = []
        while True:
            try:
                data, sender = self.sock.recvfrom(65535)
            except (BlockingIOError, InterruptedError):
                return out
            except ConnectionRefusedError:
                continue
            try:
                msg, _ = decoder.decode(data, asn1Spec=V1.Message())
                pdu = V1.apiMessage.getPDU(msg)
                out.append((sender, int(V1.apiPDU.getRequestID(pdu)), int(V1.apiPDU.getErrorStatus(pdu))))
            except (PyAsn1Error, ValueError, TypeError):
                continue


# -------------------------------------------------------------------- fleet

class Fleet:
    def __init__(self, args):
        self.args = args
        self.boards = plan(args)
        self.program = find_board_program(args.board, "k6300-snmp-v2c" if args.v2c else "k6300-snmp")
        self.by_addr = {b.reach(): b for b in self.boards}
        self.stop_signal = None
        self.log_dir = None
        if args.log_limit > 0:
            if args.log_dir:
                os.makedirs(args.log_dir, exist_ok=True)
                self.log_dir = args.log_dir
            else:
                self.log_dir = tempfile.mkdtemp(prefix="k6300-fleet-")
            for b in self.boards:
                b.log = os.path.join(self.log_dir, f"board-{b.label}.log")
                for stale in (b.log, b.log + ".1"):
                    if os.path.exists(stale):
                        os.remove(stale)
        self.manager = None  # made once the boards listen, which shows their address is local
        self.selector = selectors.DefaultSelector()
        self.last_log_check = 0.0
        # Two descriptors per board (its pipe, briefly its log) and the rest.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = 2 * len(self.boards) + 64
        if soft != resource.RLIM_INFINITY and soft < want:
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))

    def on_signal(self, signum, _frame):
        self.stop_signal = signum

    def wait(self, seconds):
        """Sleeps until the socket has data or the time is up (or a signal
        came), taking what the boards write on standard error meanwhile."""
        if self.stop_signal is not None:
            return
        for key, _ in self.selector.select(max(0.0, seconds)):
            if key.data is not None and not read_stderr(key.data):
                self.close_stderr(key.data)

    def close_stderr(self, board):
        if board.err is not None:
            self.selector.unregister(board.err)
            os.close(board.err)
            board.err = None

    def drain_stderr(self, board):
        """Everything an ended board wrote on standard error."""
        for _ in range(64):
            if board.err is None:
                return
            if not read_stderr(board):
                self.close_stderr(board)

    def housekeeping(self):
        now = time.monotonic()
        if self.log_dir and now - self.last_log_check >= LOG_CHECK_INTERVAL:
            self.last_log_check = now
            for b in self.boards:
                trim_log(b, self.args.log_limit)

    def start(self):
        """Starts every board, waits until each listens on its own address,
        then names them. True when all are ready."""
        for b in self.boards:
            if self.stop_signal is not None:
                return False
            try:
                launch(b, self.program)
            except OSError as e:
                b.state, b.reason = "failed", f"cannot start {self.program}: {e.strerror}"
                return False
            self.selector.register(b.err, selectors.EVENT_READ, b)
        deadline = time.monotonic() + self.args.start_timeout
        if not self.wait_until_listening(deadline):
            return False
        first = self.boards[0].reach()[0]
        self.manager = Manager(first if not ipaddress.IPv4Address(first).is_loopback else "127.0.0.1")
        self.selector.register(self.manager.sock, selectors.EVENT_READ)
        pending = list(self.boards)
        while pending and self.stop_signal is None and time.monotonic() < deadline:
            for sender, rid, status in self.manager.answers():
                b = self.by_addr.get(sender)
                if b is None or rid != b.request_id:
                    continue
                if b.state == "starting":
                    b.state = "naming"
                    self.manager.set_identity(b)
                elif b.state == "naming":
                    if status == 0:
                        b.state = "ready"
                    else:
                        b.state, b.reason = "failed", f"the Set of its identity got error-status {status}"
            now = time.monotonic()
            for b in pending:
                if b.proc.poll() is not None and b.state in ("starting", "naming"):
                    self.drain_stderr(b)
                    b.state, b.reason = "failed", exit_reason(b)
                    b.reported_exit = True
                elif b.state == "starting" and now - b.last_sent >= PROBE_INTERVAL:
                    self.manager.get(b, SYS_NAME)
                elif b.state == "naming" and now - b.last_sent >= PROBE_INTERVAL:
                    self.manager.set_identity(b)  # lost: the Set writes the same values again
            pending = [b for b in pending if b.state in ("starting", "naming")]
            self.housekeeping()
            self.wait(0.05)
        for b in pending:
            b.state, b.reason = "failed", (
                f"no answer within {self.args.start_timeout:g} s" if b.state == "starting"
                else f"no answer to the Set of its identity within {self.args.start_timeout:g} s")
        return all(b.state == "ready" for b in self.boards)

    def wait_until_listening(self, deadline):
        """True once every board has said it listens on its own address. A
        board that ends first, or names another address, fails the start-up
        at once, before anything is sent to any board."""
        waiting = list(self.boards)
        while waiting and self.stop_signal is None:
            for b in waiting:
                if b.listening is not None and b.listening != (b.address, b.port):
                    b.state = "failed"
                    b.reason = f"it listens on {b.listening[0]}:{b.listening[1]}, not on its own address"
                elif b.proc.poll() is not None:
                    self.drain_stderr(b)
                    b.state, b.reason = "failed", exit_reason(b)
                    b.reported_exit = True
            if any(b.state == "failed" for b in waiting):
                return False
            waiting = [b for b in waiting if b.listening is None]
            if time.monotonic() >= deadline:
                for b in waiting:
                    b.state, b.reason = "failed", f"it did not say it listens within {self.args.start_timeout:g} s"
                return False
            self.housekeeping()
            self.wait(min(0.05, max(0.0, deadline - time.monotonic())))
        return not waiting

    def print_table(self):
        if self.args.json:
            print(json.dumps([b.record() for b in self.boards]), flush=True)
            return
        rows = [("board", "address", "port", "community", "name")]
        rows += [(b.label, b.address, str(b.port), b.community, b.name) for b in self.boards]
        widths = [max(len(r[i]) for r in rows) for i in range(5)]
        for r in rows:
            print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
        sys.stdout.flush()

    def run(self):
        """Runs until a signal or --seconds; True unless a board died."""
        end = time.monotonic() + self.args.seconds if self.args.seconds else None
        terminal = sys.stderr.isatty()
        next_round = time.monotonic()
        answered = set()
        ok = True
        status_shown = False
        first_round = True
        while self.stop_signal is None and (end is None or time.monotonic() < end):
            for sender, rid, _ in self.manager.answers():
                b = self.by_addr.get(sender)
                if b is not None and rid == b.request_id:
                    answered.add(b.index)
            for b in self.boards:
                if b.proc.poll() is not None and not b.reported_exit:
                    self.drain_stderr(b)
                    b.reported_exit = True
                    ok = False
                    if status_shown:
                        sys.stderr.write("\n")
                        status_shown = False
                    print(f"{PROG}: {b.where()} {exit_reason(b)}", file=sys.stderr, flush=True)
            now = time.monotonic()
            if terminal and now >= next_round:
                # Once a second: how many boards answered the previous round.
                if not first_round:
                    sys.stderr.write(f"\r{PROG}: {len(answered)} of {len(self.boards)} boards answer ")
                    sys.stderr.flush()
                    status_shown = True
                first_round = False
                answered = set()
                for b in self.boards:
                    if b.proc.poll() is None:
                        self.manager.get(b, SYS_UPTIME)
                next_round = now + 1.0
            self.housekeeping()
            wait = 0.25 if end is None else max(0.0, min(0.25, end - time.monotonic()))
            self.wait(wait)
        if status_shown:
            sys.stderr.write("\n")
        return ok

    def stop(self):
        """Ends every board: SIGTERM, then SIGKILL after the grace time; reaps all."""
        running = [b for b in self.boards if b.proc is not None and b.proc.poll() is None]
        for b in running:
            try:
                b.proc.terminate()
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + STOP_GRACE
        for b in running:
            try:
                b.proc.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                b.proc.kill()
        for b in self.boards:
            if b.proc is not None:
                b.proc.wait()
                self.drain_stderr(b)
                self.close_stderr(b)
        return len(running)


def print_table_or_say(fleet):
    """Prints the boards; when standard output cannot take them (a closed
    pipe, a full disk), says so on standard error instead and returns False."""
    try:
        fleet.print_table()
        return True
    except OSError as e:
        # Nothing more goes to that output, not even the interpreter's last flush.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        print(f"{PROG}: cannot write the board table to standard output: {e.strerror}; stopping all",
              file=sys.stderr, flush=True)
        return False


def main(argv):
    try:
        args = parse_args(argv)
        fleet = Fleet(args)
    except UsageError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"{PROG}: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    signal.signal(signal.SIGINT, fleet.on_signal)
    signal.signal(signal.SIGTERM, fleet.on_signal)
    signal.signal(signal.SIGHUP, fleet.on_signal)
    status = 0
    first = fleet.boards[0]
    if not ipaddress.IPv4Address(first.address).is_loopback:
        # The board's own warning, once for the block; each board also logs it.
        print(f"{PROG}: warning: UDP {first.address}:{first.port} and the boards after it are reachable "
              "from other hosts (K6300_BIND): they can read and write the boards with their communities, "
              "and a spoofed request makes a board send a larger answer to a third host; right inside a "
              "container or network namespace of the fleet's own, otherwise use loopback unless the "
              "network is trusted", file=sys.stderr, flush=True)
    try:
        if fleet.log_dir:
            print(f"{PROG}: consoles in {fleet.log_dir}", file=sys.stderr, flush=True)
        if fleet.start():
            if not print_table_or_say(fleet):
                status = 1
            elif not fleet.run():
                status = 1
        elif fleet.stop_signal is None:
            failed = [b for b in fleet.boards if b.state == "failed"]
            for b in failed:
                print(f"{PROG}: {b.where()} failed to start: {b.reason}", file=sys.stderr)
            print(f"{PROG}: {len(failed)} of {len(fleet.boards)} boards failed to start; stopping all",
                  file=sys.stderr, flush=True)
            status = 1
    finally:
        stopped = fleet.stop()
    if fleet.stop_signal is not None or args.seconds:
        print(f"{PROG}: stopped {stopped} boards", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
