"""Decodes SNMP answers with decoders that are not the agent's own:
Wireshark's SNMP dissector (tshark) and pysnmp's BER decoder (pyasn1).

    import snmpdecode
    problems = snmpdecode.check_answers(answers, agent_port)   # [] when all decode
    msg = snmpdecode.decode(answer)                            # pysnmp's reading of one answer

check_answers runs tshark once over all answers (as UDP datagrams from
127.0.0.1:agent_port to 127.0.0.1:40000 in a pcap written by text2pcap from a
hex dump; nothing is sent) with "-d udp.port==agent_port,snmp", and requires
for each that frame.protocols ends in "snmp" and that it carries no
_ws.malformed field and no expert info of severity Warning or above. Each answer
must also decode with pysnmp's Message schema of its version (SNMPv1, or
SNMPv2c for a version field of 1), with no octets left over. Use with
/usr/bin/python3 (pysnmp is installed only for it)."""

import os
import subprocess
import tempfile

import ber

from pyasn1.codec.ber import decoder as ber_decoder
from pyasn1.type import univ
from pysnmp.proto import api

V1 = api.protoModules[api.protoVersion1]
V2C = api.protoModules[api.protoVersion2c]
PDU_NAMES = {0: "get", 1: "getnext", 2: "response", 3: "set", 4: "trap"}
# Wireshark expert severities: chat 0x200000, note 0x400000, warn 0x600000, error 0x800000.
_WARN = 0x600000
CLIENT_PORT = 40000


class DecodeError(Exception):
    pass


def _version(datagram):
    """The version field's value when the message starts as SNMP does, else 0."""
    try:
        _, _, start, _ = ber.header(datagram, 0, len(datagram))
        tag, n, vstart, _ = ber.header(datagram, start, len(datagram))
        return datagram[vstart] if tag == ber.INTEGER and n == 1 else 0
    except ber.BerError:
        return 0


def decode(datagram):
    """pysnmp's reading of one SNMPv1 or SNMPv2c message: a dict with version,
    community (bytes), pdu ("get", "getnext", "response", "set"),
    request_id, error_status, error_index (ints) and bindings, a list of
    (dotted OID, type name, value): OctetString values as bytes, numbers as
    int, OIDs as dotted text, Null and the SNMPv2 exceptions (NoSuchObject,
    NoSuchInstance, EndOfMibView) as None. Raises DecodeError."""
    proto = V2C if _version(bytes(datagram)) == 1 else V1
    try:
        msg, rest = ber_decoder.decode(bytes(datagram), asn1Spec=proto.Message())
    except Exception as e:  # pyasn1 raises several error classes, some with very long texts
        raise DecodeError(f"pysnmp cannot decode: {type(e).__name__}: {str(e)[:200]}") from None
    if rest:
        raise DecodeError(f"pysnmp: {len(rest)} octets after the message")
    pdus = msg.getComponentByName("data")
    name = pdus.getName()
    pdu = pdus.getComponent()
    bindings = []
    for oid, value in proto.apiPDU.getVarBinds(pdu):
        bindings.append((str(oid),) + _value(value))
    return {
        "version": int(msg.getComponentByName("version")),
        "community": bytes(msg.getComponentByName("community")),
        "pdu": {"get-request": "get", "get-next-request": "getnext", "get-response": "response",
                "response": "response", "set-request": "set", "trap": "trap",
                "get-bulk-request": "getbulk"}.get(name, name),
        "request_id": int(proto.apiPDU.getRequestID(pdu)),
        "error_status": int(proto.apiPDU.getErrorStatus(pdu)),
        "error_index": int(proto.apiPDU.getErrorIndex(pdu, muteErrors=True)),
        "bindings": bindings,
    }


def _value(value):
    """(type name, python value) of an ObjectSyntax choice."""
    while hasattr(value, "getComponent") and not isinstance(value, (univ.OctetString, univ.Integer,
                                                                     univ.ObjectIdentifier, univ.Null)):
        value = value.getComponent()
    kind = type(value).__name__
    if isinstance(value, univ.Null):
        return kind, None
    if isinstance(value, univ.ObjectIdentifier):
        return kind, str(value)
    if isinstance(value, univ.OctetString):
        return kind, bytes(value)
    return kind, int(value)


def _tshark(answers, agent_port):
    """Per answer: a problem text, or None."""
    with tempfile.TemporaryDirectory(prefix="snmpdecode-") as tmp:
        dump = os.path.join(tmp, "answers.txt")
        pcap = os.path.join(tmp, "answers.pcap")
        with open(dump, "w") as f:
            for a in answers:
                # One packet per offset-0 run, 16 octets a line.
                for i in range(0, max(len(a), 1), 16):
                    f.write("%06x %s\n" % (i, " ".join("%02x" % b for b in a[i:i + 16])))
        subprocess.run(["text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-u", f"{agent_port},{CLIENT_PORT}",
                        dump, pcap], check=True, capture_output=True, timeout=60)
        r = subprocess.run(["tshark", "-n", "-r", pcap, "-d", f"udp.port=={agent_port},snmp", "-T", "fields",
                            "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=;",
                            "-e", "frame.number", "-e", "frame.protocols", "-e", "_ws.malformed",
                            "-e", "_ws.expert.severity", "-e", "_ws.expert.message"],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError("tshark failed: " + r.stderr)
    problems = [f"tshark shows no frame {k + 1}" for k in range(len(answers))]
    for line in r.stdout.splitlines():
        cols = (line.split("\t") + [""] * 5)[:5]
        if not cols[0].isdigit():
            continue
        k = int(cols[0]) - 1
        if not 0 <= k < len(answers):
            continue
        number, protocols, malformed, severity, message = cols
        severities = [int(s, 0) for s in severity.split(";") if s]
        if not protocols.endswith(":snmp"):
            problems[k] = f"tshark does not see SNMP: {protocols}"
        elif malformed or any(s >= _WARN for s in severities):
            problems[k] = f"tshark: malformed: {message or malformed}"
        else:
            problems[k] = None
    return problems


def check_answers(answers, agent_port):
    """Decodes every answer with tshark and with pysnmp; returns a list of
    (position in answers, answer hex, problem text), empty when all decode."""
    answers = [bytes(a) for a in answers]
    out = []
    shark = _tshark(answers, agent_port) if answers else []
    for k, a in enumerate(answers):
        problem = shark[k]
        if problem is None:
            try:
                decoded = decode(a)
                if decoded["pdu"] != "response":
                    problem = f"pysnmp: PDU is {decoded['pdu']}, not a GetResponse"
            except DecodeError as e:
                problem = str(e)
        if problem:
            out.append((k, a.hex(), problem))
    return out
