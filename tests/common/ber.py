"""Minimal BER (X.690) building and strict parsing for SNMPv1 messages."""

SEQUENCE = 0x30
INTEGER = 0x02
OCTET_STRING = 0x04
NULL = 0x05
OID = 0x06
TIMETICKS = 0x43
GET, GETNEXT, GETRESPONSE, SET, TRAP = 0xA0, 0xA1, 0xA2, 0xA3, 0xA4
CONSTRUCTED = (SEQUENCE, GET, GETNEXT, GETRESPONSE, SET, TRAP)


def length(n, width=0):
    """Length field for n; width 0 picks the shortest form, otherwise the long
    form with that many length octets."""
    if width == 0 and n < 128:
        return bytes([n])
    if width == 0:
        width = (n.bit_length() + 7) // 8
    return bytes([0x80 | width]) + n.to_bytes(width, "big")


def tlv(tag, content, width=0):
    return bytes([tag]) + length(len(content), width) + content


def integer(v, tag=INTEGER):
    n = 1
    while not -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
        n += 1
    return tlv(tag, v.to_bytes(n, "big", signed=True))


def oid_content(dotted):
    arcs = [int(a) for a in dotted.strip(".").split(".")]
    out = bytearray([40 * arcs[0] + arcs[1]])
    for a in arcs[2:]:
        groups = [a & 0x7F]
        a >>= 7
        while a:
            groups.append(0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(reversed(groups))
    return bytes(out)


def oid(dotted):
    return tlv(OID, oid_content(dotted))


def oid_text(content):
    first = content[0]
    arcs = [min(first // 40, 2), first - 40 * min(first // 40, 2)]
    a = 0
    for b in content[1:]:
        a = (a << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(a)
            a = 0
    return ".".join(str(x) for x in arcs)


def null():
    return b"\x05\x00"


def message(pdu_tag, bindings, community=b"gantry", version=0, request_id=0x1234,
            error_status=0, error_index=0):
    """bindings: list of (dotted OID, encoded value element)."""
    vbl = b"".join(tlv(SEQUENCE, oid(name) + value) for name, value in bindings)
    pdu = tlv(pdu_tag, integer(request_id) + integer(error_status) + integer(error_index)
              + tlv(SEQUENCE, vbl))
    return tlv(SEQUENCE, integer(version) + tlv(OCTET_STRING, community) + pdu)


class BerError(Exception):
    pass


def header(buf, pos, end):
    """(tag, content length, content start, length-field width) of the
    element at pos; every octet must lie before end."""
    if pos + 2 > end:
        raise BerError(f"header at {pos} runs past {end}")
    tag, first = buf[pos], buf[pos + 1]
    if first < 0x80:
        n, vstart = first, pos + 2
    else:
        k = first & 0x7F
        if k == 0 or pos + 2 + k > end:
            raise BerError(f"bad long form at {pos}")
        n, vstart = int.from_bytes(buf[pos + 2:pos + 2 + k], "big"), pos + 2 + k
    if vstart + n > end:
        raise BerError(f"element at {pos} (length {n}) runs past {end}")
    return tag, n, vstart, vstart - pos - 1


def children(buf, start, end):
    """The elements that fill [start, end) exactly: list of
    (tag, content start, content end, length-field width)."""
    out = []
    pos = start
    while pos < end:
        tag, n, vstart, width = header(buf, pos, end)
        out.append((tag, vstart, vstart + n, width))
        pos = vstart + n
    if pos != end:
        raise BerError(f"contents end at {pos}, not {end}")
    return out


def signed(content):
    return int.from_bytes(content, "big", signed=True)


def unsigned(content):
    return int.from_bytes(content, "big", signed=False)


def parse_message(buf):
    """Strictly parse a whole SNMPv1 message: every length must be exact at
    every level and the datagram must hold nothing else. Returns a dict."""
    buf = bytes(buf)
    top = children(buf, 0, len(buf))
    if len(top) != 1 or top[0][0] != SEQUENCE:
        raise BerError("not one SEQUENCE")
    _, ms, me, mwidth = top[0]
    parts = children(buf, ms, me)
    if [p[0] for p in parts[:2]] != [INTEGER, OCTET_STRING] or len(parts) != 3:
        raise BerError("message is not version, community, PDU")
    pdu_tag, ps, pe, pwidth = parts[2]
    fields = children(buf, ps, pe)
    if len(fields) != 4 or fields[3][0] != SEQUENCE:
        raise BerError("PDU is not id, status, index, list")
    _, ls, le, lwidth = fields[3]
    bindings = []
    for tag, bs, be, bwidth in children(buf, ls, le):
        if tag != SEQUENCE:
            raise BerError("binding is not a SEQUENCE")
        inner = children(buf, bs, be)
        if len(inner) != 2 or inner[0][0] != OID:
            raise BerError("binding is not name, value")
        (_, ns, ne, _), (vtag, vs, ve, _) = inner
        bindings.append((oid_text(buf[ns:ne]), vtag, buf[vs:ve]))
    return {
        "version": signed(buf[parts[0][1]:parts[0][2]]),
        "community": buf[parts[1][1]:parts[1][2]],
        "pdu": pdu_tag,
        "request_id": buf[fields[0][1]:fields[0][2]],
        "error_status": signed(buf[fields[1][1]:fields[1][2]]),
        "error_index": signed(buf[fields[2][1]:fields[2][2]]),
        "bindings": bindings,
        "widths": {"message": mwidth, "pdu": pwidth, "list": lwidth},
    }


def dump(heading, data):
    """The agent's console dump of data under heading."""
    out = [heading]
    for i, b in enumerate(data):
        if i % 16 == 0:
            out.append("\r\n  %04x : " % i)
        out.append("%02x " % b)
    out.append("\r\n")
    return "".join(out)
