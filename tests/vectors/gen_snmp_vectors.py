#!/usr/bin/python3
"""Writes snmp_vectors.h: SNMP v1 request/response pairs for the agent.

Requests and expected answers are built here from a small BER encoder and the
object table's known contents, independently of the firmware's code. Run it
from anywhere; it rewrites snmp_vectors.h next to itself. With --check it
writes nothing and exits 1 when snmp_vectors.h differs from what it would
write.

Conditions the vectors assume (the runner sets them up):
  - community "gantry";
  - the table as initTable leaves it, except sysUpTime frozen: its
    getfunction removed and its value 0x80000000 (2^31 hundredths);
  - the vectors run once, in table order (the Set vectors change the table:
    the LED control object is 1 and LED 3 is on from set_led_on onwards).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from mib import ENTERPRISE, LED_CONTROL, LED_STATUS, SYS  # noqa: E402

COMMUNITY = b"gantry"
REQID = b"\x02\x04\x1a\x2b\x3c\x4d"
NULL = b"\x05\x00"


def length(n, width=1):
    """Length field of at least `width` octets (1 = short form)."""
    if n < 128 and width == 1:
        return bytes([n])
    if n < 256 and width <= 2:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def tlv(tag, content, width=1):
    return bytes([tag]) + length(len(content), width) + content


def oid(text):
    arcs = [int(a) for a in text.split(".")]
    out = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        groups = [arc & 0x7F]
        arc >>= 7
        while arc:
            groups.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(groups)
    return bytes(out)


def name(text):
    return tlv(0x06, oid(text))


def integer(v):
    return tlv(0x02, bytes([v]))


def int4(v):
    return tlv(0x02, v.to_bytes(4, "big"))


def string(s):
    return tlv(0x04, s if isinstance(s, bytes) else s.encode())


def message(pdu, bindings, es=0, ei=0, widths=(1, 1, 1, 1), version=0, community=COMMUNITY):
    """widths: length-field widths of message, PDU, list, each binding."""
    mw, pw, lw, bw = widths
    vbl = b"".join(tlv(0x30, n + v, bw) for n, v in bindings)
    content = REQID + integer(es) + integer(ei) + tlv(0x30, vbl, lw)
    return tlv(0x30, integer(version) + string(community) + tlv(pdu, content, pw), mw)


GET, NEXT, RESP, SET = 0xA0, 0xA1, 0xA2, 0xA3

ROWS = [
    (SYS + ".1.0", string("Qorvane Embedded SNMP Agent")),
    (SYS + ".2.0", tlv(0x06, oid(SYS + ".2.0"))),
    (SYS + ".3.0", b"\x43\x05\x00\x80\x00\x00\x00"),  # 2^31 goes with a leading zero
    (SYS + ".4.0", string("support@k6300.example")),
    (SYS + ".5.0", string("www.k6300.example")),
    (SYS + ".6.0", string("Unknown")),
    (SYS + ".7.0", int4(5)),
]
VALUE = dict(ROWS)

vectors = []  # (name, request, expected answer or b"" for none)


def add(vname, request, answer=b""):
    vectors.append((vname, request, answer))


def get(oids, **kw):
    return [(name(o), NULL) for o in oids], kw


# --- GetRequest of each object kind
for vname, o in [("get_sysDescr", SYS + ".1.0"), ("get_sysObjectID", SYS + ".2.0"),
                 ("get_sysUpTime", SYS + ".3.0"), ("get_sysServices", SYS + ".7.0")]:
    add(vname, message(GET, [(name(o), NULL)]), message(RESP, [(name(o), VALUE[o])]))
add("get_led_initial",
    message(GET, [(name(LED_STATUS), NULL), (name(LED_CONTROL), NULL)]),
    message(RESP, [(name(LED_STATUS), string("LED Off")), (name(LED_CONTROL), int4(0))]))
# The request's value elements are skipped, whatever they hold.
add("get_non_null_value",
    message(GET, [(name(SYS + ".6.0"), string("xyz"))]),
    message(RESP, [(name(SYS + ".6.0"), VALUE[SYS + ".6.0"])]))

# --- GetNextRequest
add("getnext_row", message(NEXT, [(name(SYS + ".1.0"), NULL)]),
    message(RESP, [(name(SYS + ".2.0"), VALUE[SYS + ".2.0"])]))
add("getnext_prefix", message(NEXT, [(name("1.3.6.1.2.1"), NULL)]),
    message(RESP, [(name(SYS + ".1.0"), VALUE[SYS + ".1.0"])]))
add("getnext_no_instance", message(NEXT, [(name(SYS + ".3"), NULL)]),
    message(RESP, [(name(SYS + ".3.0"), VALUE[SYS + ".3.0"])]))
add("getnext_between", message(NEXT, [(name(SYS + ".7.0"), NULL)]),
    message(RESP, [(name(LED_STATUS), string("LED Off"))]))
add("getnext_enterprise", message(NEXT, [(name(ENTERPRISE), NULL)]),
    message(RESP, [(name(LED_STATUS), string("LED Off"))]))
# A name longer than the answer's: the response cursor falls behind the request's.
add("getnext_longer_name", message(NEXT, [(name(SYS + ".1.0.5.5.5.5"), NULL), (name(SYS + ".6.0"), NULL)]),
    message(RESP, [(name(SYS + ".2.0"), VALUE[SYS + ".2.0"]), (name(SYS + ".7.0"), int4(5))]))
add("getnext_walk_end", message(NEXT, [(name(LED_CONTROL), NULL)]),
    message(RESP, [(name(LED_CONTROL), NULL)], es=2, ei=1))
add("getnext_beyond", message(NEXT, [(name("1.3.6.1.6.3"), NULL)]),
    message(RESP, [(name("1.3.6.1.6.3"), NULL)], es=2, ei=1))
# Arc 200 needs two octets (81 48): after every sysX.0 row, before the LEDs.
add("getnext_two_octet_arc", message(NEXT, [(name(SYS + ".200"), NULL)]),
    message(RESP, [(name(LED_STATUS), string("LED Off"))]))

# --- SetRequest
led_on = [(name(LED_CONTROL), integer(1))]
add("set_led_on", message(SET, led_on), message(RESP, led_on))
add("get_led_after_set",
    message(GET, [(name(LED_STATUS), NULL), (name(LED_CONTROL), NULL)]),
    message(RESP, [(name(LED_STATUS), string("LED On")), (name(LED_CONTROL), int4(1))]))
# An error answer names the first failing binding (sysDescr := NULL).
bad = [(name(SYS + ".1.0"), NULL), (name(LED_CONTROL), string("on"))]
add("set_bad_type", message(SET, bad), message(RESP, bad, es=3, ei=1))
toolong = [(name(SYS + ".6.0"), string(b"L" * 41))]
add("set_value_too_long", message(SET, toolong), message(RESP, toolong, es=3, ei=1))
missing = [(name(SYS + ".8.0"), integer(1))]
add("set_missing", message(SET, missing), message(RESP, missing, es=2, ei=1))
# sysLocation is unchanged by the refused write.
add("get_after_refused_set", message(GET, [(name(SYS + ".6.0"), NULL)]),
    message(RESP, [(name(SYS + ".6.0"), string("Unknown"))]))
# All or nothing: a Set that fails at any binding applies none of them.
for vname, binds, es, ei in [
        ("set_led_then_missing", [(name(LED_CONTROL), integer(0)), (name(SYS + ".9.0"), string("x"))], 2, 2),
        ("set_bad_then_location", [(name(LED_CONTROL), string("bad")), (name(SYS + ".6.0"), string("after"))], 3, 1),
        ("set_location_then_wide", [(name(SYS + ".6.0"), string("after")),
                                    (name(LED_CONTROL), tlv(0x02, b"\x01\x00\x00\x00\x00"))], 3, 2)]:
    add(vname, message(SET, binds), message(RESP, binds, es=es, ei=ei))
add("get_after_refused_sets",
    message(GET, [(name(SYS + ".6.0"), NULL), (name(LED_CONTROL), NULL)]),
    message(RESP, [(name(SYS + ".6.0"), string("Unknown")), (name(LED_CONTROL), int4(1))]))
# An INTEGER keeps its sign; one of more than 32 bits is refused.
for vname, content in [("set_led_minus_one", b"\xff"), ("set_led_min", b"\x80\x00\x00\x00"),
                       ("set_led_sign_extended", b"\xff\xff\xff\xff\xfe")]:
    binds = [(name(LED_CONTROL), tlv(0x02, content))]
    add(vname, message(SET, binds), message(RESP, binds))
add("get_led_negative", message(GET, [(name(LED_STATUS), NULL), (name(LED_CONTROL), NULL)]),
    message(RESP, [(name(LED_STATUS), string("LED On")), (name(LED_CONTROL), int4(0xFFFFFFFE))]))
for vname, content in [("set_led_wide_positive", b"\x00\x80\x00\x00\x00"),
                       ("set_led_wide_negative", b"\xff\x7f\xff\xff\xff"),
                       ("set_led_41_octets", b"\x01" * 41)]:
    binds = [(name(LED_CONTROL), tlv(0x02, content))]
    add(vname, message(SET, binds), message(RESP, binds, es=3, ei=1))

# --- errors of single bindings
two_missing = [(name(SYS + ".8.0"), NULL), (name(SYS + ".9.0"), NULL)]
add("get_two_missing", message(GET, two_missing), message(RESP, two_missing, es=2, ei=1))
# An error answer is the request's own form: the bindings as received.
first_third = [(name(SYS + ".9.0"), NULL), (name(SYS + ".5.0"), NULL), (name(ENTERPRISE + ".3.0"), NULL)]
add("get_first_and_third_missing", message(GET, first_third), message(RESP, first_third, es=2, ei=1))
# A GetNext past the end, after one that succeeds: the request's names come back.
next_end = [(name(SYS + ".1.0"), NULL), (name(LED_CONTROL), NULL)]
add("getnext_error_echoes_names", message(NEXT, next_end), message(RESP, next_end, es=2, ei=2))
# A successful answer carries noError and 0, whatever the request's fields held.
add("success_clears_error_fields", message(GET, [(name(SYS + ".5.0"), NULL)], es=5, ei=7),
    message(RESP, [(name(SYS + ".5.0"), VALUE[SYS + ".5.0"])]))


def with_error_fields(msg, status, index):
    """msg with its error-status and error-index content replaced (any width)."""
    at = msg.index(REQID) + len(REQID)
    assert msg[at:at + 6] == b"\x02\x01\x00\x02\x01\x00"
    fields = tlv(0x02, status) + tlv(0x02, index)
    out = msg[:at] + fields + msg[at + 6:]
    grow = len(fields) - 6
    # every enclosing length here is in short form: message (octet 1), PDU
    out = bytearray(out)
    out[1] += grow
    out[14] += grow
    return bytes(out)


# The error fields are written in full, in the request's widths.
two = [(name(SYS + ".9.0"), NULL)]
add("error_fields_written_in_full",
    with_error_fields(message(GET, two), b"\x00\x00", b"\x02\x00"),
    with_error_fields(message(RESP, two), b"\x00\x02", b"\x00\x01"))

# --- message forms
add("long_form_message_header",
    message(GET, [(name(SYS + ".1.0"), NULL)], widths=(2, 1, 1, 1)),
    message(RESP, [(name(SYS + ".1.0"), VALUE[SYS + ".1.0"])], widths=(2, 1, 1, 1)))
add("empty_list", message(GET, []), message(RESP, []))
all_sys = [o for o, _ in ROWS]
add("get_all_system_widens", message(GET, [(name(o), NULL) for o in all_sys]),
    message(RESP, [(name(o), VALUE[o]) for o in all_sys]))
# An answer that would widen, but fails at its last binding: the request's form.
widen_err = [(name(o), NULL) for o in all_sys] + [(name(SYS + ".8.0"), NULL)]
add("get_error_after_widening", message(GET, widen_err), message(RESP, widen_err, es=2, ei=8))


def list_of(rows, target):
    """Rows (with repeats) whose answer bindings hold exactly target octets."""
    sizes = {o: 2 + len(name(o)) + len(VALUE[o]) for o in all_sys}
    best = {0: []}
    for total in range(1, target + 1):
        for o in rows:
            rest = total - sizes[o]
            if rest in best and total not in best:
                best[total] = best[rest] + [o]
    return best[target]


# A list content of exactly 127 octets keeps its short form (7F); one of 128
# is widened (81 80).
for n in (127, 128):
    objs = list_of(all_sys, n)
    add("get_list_of_%d" % n, message(GET, [(name(o), NULL) for o in objs]),
        message(RESP, [(name(o), VALUE[o]) for o in objs]))
descr = SYS + ".1.0"
add("get_long_form_widens",
    message(GET, [(name(descr), NULL)] * 14),
    message(RESP, [(name(descr), VALUE[descr])] * 14))


# --- the largest answer that fits, and one binding more: tooBig
def descr_gets(n):
    req = message(GET, [(name(descr), NULL)] * n)
    return req, message(RESP, [(name(descr), VALUE[descr])] * n)


n = 1
while len(descr_gets(n + 1)[1]) <= 1025:
    n += 1
req, ans = descr_gets(n)
add("get_largest_answer", req, ans)
req, _ = descr_gets(n + 1)
assert len(req) <= 1025
add("get_too_big", req, message(RESP, [(name(descr), NULL)] * (n + 1), es=1, ei=0))

# The last binding's header and name fit, its value does not.
contact = SYS + ".4.0"
mix = [contact] * 2 + [descr] * (n - 2)
assert len(message(RESP, [(name(o), VALUE[o]) for o in mix])) == 1025 - 18
mix.append(descr)
add("get_too_big_in_value", message(GET, [(name(o), NULL) for o in mix]),
    message(RESP, [(name(o), NULL) for o in mix], es=1, ei=0))

inner = tlv(0x30, name(SYS + ".5.0") + NULL)
extra = tlv(0x30, name(SYS + ".7.0") + NULL)
body = REQID + integer(0) + integer(0) + tlv(0x30, inner) + extra
# Octets after the list's stated end: the list's length does not match.
add("reject_bindings_after_list", tlv(0x30, integer(0) + string(COMMUNITY) + tlv(GET, body)))

# --- rejected: no answer
ok = [(name(descr), NULL)]
for vname, community in [("reject_community_case", b"Gantry"), ("reject_community_short", b"gantr"),
                         ("reject_community_long", b"gantry1"), ("reject_community_empty", b"")]:
    add(vname, message(GET, ok, community=community))
add("reject_version_2c", message(GET, ok, version=1))
add("reject_pdu_getresponse", message(RESP, ok))
add("reject_pdu_trap", message(0xA4, ok))
add("reject_name_not_oid", message(GET, [(string("1.3.6"), NULL)]))
add("reject_not_sequence", b"\x31" + message(GET, ok)[1:])
full = message(GET, ok)
add("reject_truncated", full[:-1])
add("reject_binding_without_value", message(GET, [(name(descr), b"")]))
# An answer would echo what no manager decodes: a request-id that is no
# INTEGER, a version in two octets, a name that is no complete OID, a value
# that is no SNMP value (a constructed one is not walked as further bindings).
add("reject_request_id_not_integer", message(GET, ok).replace(REQID, b"\x04" + REQID[1:]))
add("reject_version_two_octets",
    tlv(0x30, tlv(0x02, b"\x00\x00") + string(COMMUNITY) + tlv(GET, REQID + integer(0) + integer(0) +
                                                               tlv(0x30, tlv(0x30, name(descr) + NULL)))))
add("reject_name_empty", message(GET, [(b"\x06\x00", NULL)]))
add("reject_name_cut", message(SET, [(tlv(0x06, oid(descr) + b"\x81"), integer(1))]))
add("reject_name_arc_2_32", message(GET, [(tlv(0x06, oid(SYS) + b"\x90\x80\x80\x80\x00"), NULL)]))
add("reject_constructed_value", message(SET, [(name(LED_CONTROL), tlv(0x30, integer(1)))]))
add("reject_null_with_content", message(GET, [(name(SYS + ".8.0"), b"\x05\x01\x00")]))
add("reject_name_129_subidentifiers", message(GET, [(name("1.3" + ".1" * 128), NULL)]))
# A dropped Set applies nothing, not even the well-formed bindings before the fault.
add("reject_set_then_malformed", message(SET, [(name(LED_CONTROL), integer(0)), (string("1.3.6"), NULL)]))
add("reject_integer_empty", message(SET, [(name(LED_CONTROL), b"\x02\x00")]))
add("reject_ipaddress_three_octets", message(SET, [(name(LED_CONTROL), b"\x40\x03\x01\x02\x03")]))
add("reject_indefinite_length", b"\x30\x80" + full[2:] + b"\x00\x00")
add("reject_five_length_octets", b"\x30\x85\x00\x00\x00\x00" + bytes([len(full) - 2]) + full[2:])
add("reject_trailing_garbage", full + b"\x04\x00")


def with_length(msg, at, value):
    out = bytearray(msg)
    out[at] = value
    return bytes(out)


# Lengths that do not match the octets they hold: the message's (shorter than
# the datagram, 0), the PDU's (0, one short), the list's (0, one long).
pdu_at = 13
list_at = full.index(b"\x30", pdu_at + 2 + len(REQID) + 6)
add("reject_message_length_short", with_length(full, 1, full[1] - 1))
add("reject_message_length_zero", with_length(full, 1, 0))
add("reject_pdu_length_zero", with_length(full, pdu_at + 1, 0))
add("reject_pdu_length_short", with_length(full, pdu_at + 1, full[pdu_at + 1] - 1))
add("reject_list_length_zero", with_length(full, list_at + 1, 0))
add("reject_list_length_long", with_length(full, list_at + 1, full[list_at + 1] + 1))
add("reject_binding_length_long",
    message(GET, [(name(descr), NULL)]).replace(b"\x30\x0c\x06\x08", b"\x30\x0d\x06\x08") + b"\x00")


def c_array(data):
    rows = []
    for i in range(0, len(data), 12):
        rows.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 12]) + ",")
    return "\n".join(rows) if rows else "    0x00,"


def main():
    out = [
        "/* SNMP v1 request/response vectors of the agent, written by",
        " * gen_snmp_vectors.py (edit that, not this file). Plain C data: no",
        " * library headers, usable unchanged by a host test or a target image.",
        " *",
        " * Conditions: community \"gantry\"; the object table as initTable leaves",
        " * it, except sysUpTime frozen (getfunction removed, value 0x80000000);",
        " * the vectors run once, in order (the Set vectors change the table).",
        " * respLen 0: the message is dropped and nothing is sent. */",
        "#ifndef SNMP_VECTORS_H",
        "#define SNMP_VECTORS_H",
        "",
        "typedef struct {",
        "  const char *name;",
        "  const unsigned char *req;",
        "  unsigned int reqLen;",
        "  const unsigned char *resp;",
        "  unsigned int respLen;",
        "} snmpVectorType;",
        "",
        "#define SNMP_VECTOR_UPTIME 0x80000000u",
        "",
    ]
    for vname, req, ans in vectors:
        out.append("static const unsigned char snmpvec_%s_req[] = {\n%s\n};" % (vname, c_array(req)))
        out.append("static const unsigned char snmpvec_%s_resp[] = {\n%s\n};" % (vname, c_array(ans)))
    out.append("")
    out.append("static const snmpVectorType snmpVectors[] = {")
    for vname, req, ans in vectors:
        out.append('    {"%s", snmpvec_%s_req, %d, snmpvec_%s_resp, %d},'
                   % (vname, vname, len(req), vname, len(ans)))
    out.append("};")
    out.append("#define SNMP_VECTOR_COUNT (sizeof(snmpVectors) / sizeof(snmpVectors[0]))")
    out.append("")
    out.append("#endif")
    text = "\n".join(out) + "\n"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "snmp_vectors.h")
    if "--check" in sys.argv[1:]:
        with open(path) as f:
            if f.read() != text:
                print("snmp_vectors.h is out of date: run gen_snmp_vectors.py")
                sys.exit(1)
        return
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
