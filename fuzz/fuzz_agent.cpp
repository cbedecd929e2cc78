// libFuzzer target: one datagram through the SNMP agent's poll step (receive,
// per-message reset, parseSNMPMessage, send) over the stand-in chip's
// scripted queue, which hands over the input and captures the answer. The object table is restored after
// every input so runs are independent.
//
// Checked on every input, with a BER walker of its own:
//  - response_msg.index stays within the 1025-octet buffer;
//  - a datagram that does not fit the request buffer is not answered;
//  - a request is answered only if it is a request with the agent's
//    community whose lengths all match the octets they hold (message, PDU,
//    list and each binding), with decodable names (a GetNext's may not, as
//    its answer names the next row) and values, and always if besides its
//    names decode and its fields are INTEGERs of the usual widths;
//  - every answer is BER whose lengths nest exactly: one message SEQUENCE
//    filling the datagram, version, community, a GetResponse-PDU (0xA2) of
//    request-id, error-status, error-index and a binding list, every binding
//    a SEQUENCE of an OBJECT IDENTIFIER and a value; and a manager decodes
//    it: INTEGER fields, names that are OBJECT IDENTIFIERs a manager reads,
//    values that SNMP's ObjectSyntax holds (with SNMPv2c, the exceptions);
//  - it echoes the request's version, community and request-id octets; an
//    answer without error has noError and 0 and as many bindings as the
//    request (a GetBulk answer at most non-repeaters + repeaters x
//    max-repetitions); an error answer is the request itself with tag 0xA2
//    and the error fields written in full, error-index 0 for tooBig, else
//    the position of a binding;
//  - a request that is dropped or answered with an error changes no object
//    and switches no LED.
//
// Built twice: fuzz_agent over the SNMPv1 agent, fuzz_agent_v2c (SNMP_V2C=1)
// over the agent that answers SNMPv2c too.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "board.h"
#include "k6300.h"
#include "mibsample.h"
#include "qor_snmpmain.h"
#include "standin.h"

namespace {

const uint8 kPeer[4] = {127, 0, 0, 1};
const uint16 kPeerPort = 40000;

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_agent: %s\n", what);
  abort();
}

// One element header at pos, wholly inside [pos, end): definite forms only,
// at most four length octets.
struct Elem {
  uint8_t tag;
  size_t start;  // tag position
  size_t vstart;
  size_t len;
  size_t end() const { return vstart + len; }
};

bool header(const uint8_t *b, size_t pos, size_t end, Elem *e) {
  if (pos >= end || end - pos < 2) return false;
  e->tag = b[pos];
  e->start = pos;
  uint8_t first = b[pos + 1];
  size_t n = 0, len = first;
  if (first & 0x80) {
    n = first & 0x7F;
    if (n == 0 || n > 4 || end - pos - 2 < n) return false;
    len = 0;
    for (size_t i = 0; i < n; i++) len = (len << 8) | b[pos + 2 + i];
  }
  e->vstart = pos + 2 + n;
  if (len > end - e->vstart) return false;
  e->len = len;
  return true;
}

// The elements that fill [pos, end) exactly, at most max of them; -1 when
// they do not.
int children(const uint8_t *b, size_t pos, size_t end, Elem *out, int max) {
  int n = 0;
  while (pos < end) {
    if (n == max) return -1;
    if (!header(b, pos, end, &out[n])) return -1;
    pos = out[n].end();
    n++;
  }
  return n;
}

// What the agent should see in a request: the positions the answer is
// compared with. accepted: the request is one the agent's walk takes (its
// elements lie in the datagram, bindings run to its end); only such a request
// may be answered. strict: besides, it is a well-formed SNMPv1 message in
// every detail (lengths nest exactly, INTEGER fields, decodable names and
// values); such a request must be answered.
struct Request {
  bool accepted;
  bool strict;
  Elem version, community, pdu, rid, status, index;
  int bindings;
  long nonRepeaters, maxRepetitions;  // of a GetBulkRequest
};

// An OBJECT IDENTIFIER's content as a manager decodes it (X.690 8.19):
// not empty, minimal base-128 groups, every sub-identifier below 2^32, at
// most 128 sub-identifiers (the first octet carries two).
bool validOid(const uint8_t *p, size_t n) {
  if (n == 0 || (p[n - 1] & 0x80)) return false;
  uint64_t arc = 0;
  bool first = true;
  size_t arcs = 1;
  for (size_t i = 0; i < n; i++) {
    if (first && p[i] == 0x80) return false;
    arc = (arc << 7) | (p[i] & 0x7F);
    if (arc > 0xFFFFFFFFu) return false;
    first = !(p[i] & 0x80);
    if (first) {
      arc = 0;
      arcs++;
    }
  }
  return arcs <= 128;
}

// A value that SNMPv1's ObjectSyntax holds (RFC 1155), as the agent takes
// it in a request: an INTEGER of any width (one beyond 32 bits is refused
// with an error), Counter, Gauge and TimeTicks of one to four octets or five
// with a leading zero, Opaque and OCTET STRING of any length.
bool acceptedValue(const uint8_t *b, const Elem &v) {
  switch (v.tag) {
    case 0x05: return v.len == 0;
    case 0x02: return v.len >= 1;
    case 0x41:
    case 0x42:
    case 0x43: return (v.len >= 1 && v.len <= 4) || (v.len == 5 && b[v.vstart] == 0);
    case 0x04:
    case 0x44: return true;
    case 0x40: return v.len == 4;
    case 0x06: return validOid(&b[v.vstart], v.len);
    default: return false;
  }
}

// A value of an answer that managers decode (tshark and pysnmp take an
// empty INTEGER as 0): nothing that is no SNMPv1 ObjectSyntax.
bool decodableValue(const uint8_t *b, const Elem &v) {
  switch (v.tag) {
    case 0x05: return v.len == 0;
    case 0x02: return true;
    case 0x41:
    case 0x42:
    case 0x43: return v.len < 5 || (v.len == 5 && b[v.vstart] == 0);
    case 0x04:
    case 0x44: return true;
    case 0x40: return v.len == 4;
    case 0x06: return validOid(&b[v.vstart], v.len);
#if SNMP_V2C
    case 0x80:
    case 0x81:
    case 0x82: return v.len == 0;  // SNMPv2 exceptions
#endif
    default: return false;
  }
}

// non-repeaters or max-repetitions as the agent takes them: negative as 0,
// beyond 2^31 - 1 as 2^31 - 1.
long bulkCount(const uint8_t *b, const Elem &e) {
  if (b[e.vstart] & 0x80) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < e.len; i++) {
    v = (v << 8) | b[e.vstart + i];
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return (long)v;
}

Request walkRequest(const uint8_t *b, size_t n) {
  Request r;
  memset(&r, 0, sizeof r);
  Elem msg, list, bind, name, value;
  if (!header(b, 0, n, &msg) || msg.tag != 0x30 || msg.end() != n) return r;
  if (!header(b, msg.vstart, n, &r.version) || r.version.tag != 0x02 || r.version.len != 1 ||
      b[r.version.vstart] > (SNMP_V2C ? 1 : 0))
    return r;
  if (!header(b, r.version.end(), n, &r.community) || r.community.tag != 0x04 ||
      r.community.len != (size_t)snmpCommunityLen ||
      memcmp(&b[r.community.vstart], snmpCommunity, r.community.len) != 0)
    return r;
  if (!header(b, r.community.end(), n, &r.pdu) ||
      (r.pdu.tag != 0xA0 && r.pdu.tag != 0xA1 && r.pdu.tag != 0xA3 &&
       !(SNMP_V2C && r.pdu.tag == 0xA5 && b[r.version.vstart] == 1)) ||
      r.pdu.end() != n)
    return r;
  if (!header(b, r.pdu.vstart, n, &r.rid) || r.rid.tag != 0x02 || r.rid.len < 1) return r;
  if (!header(b, r.rid.end(), n, &r.status) || r.status.tag != 0x02 || r.status.len < 1) return r;
  if (!header(b, r.status.end(), n, &r.index) || r.index.tag != 0x02 || r.index.len < 1) return r;
  if (!header(b, r.index.end(), n, &list) || list.tag != 0x30 || list.end() != n) return r;
  bool strict = r.rid.len <= 4 && r.status.len == 1 && r.index.len == 1;
  if (r.pdu.tag == 0xA5) {
    r.nonRepeaters = bulkCount(b, r.status);
    r.maxRepetitions = bulkCount(b, r.index);
  }
  size_t pos = list.vstart;
  int count = 0;
  while (pos < n) {
    if (!header(b, pos, n, &bind) || bind.tag != 0x30) return r;
    if (!header(b, bind.vstart, bind.end(), &name) || name.tag != 0x06) return r;
    // A GetNext (GetBulk) name that does not decode may still be answered with
    // the row after it, which the answer names in its place.
    if (!validOid(&b[name.vstart], name.len)) {
      if (r.pdu.tag != 0xA1 && r.pdu.tag != 0xA5) return r;
      strict = false;
    }
    if (!header(b, name.end(), bind.end(), &value) || value.end() != bind.end() || !acceptedValue(b, value)) return r;
    pos = value.end();
    count++;
  }
  r.bindings = count;
  r.accepted = true;
  r.strict = strict;
  return r;
}

bool sameElem(const uint8_t *a, const Elem &ea, const uint8_t *b, const Elem &eb) {
  return ea.end() - ea.start == eb.end() - eb.start && memcmp(&a[ea.start], &b[eb.start], ea.end() - ea.start) == 0;
}

void checkAnswer(const uint8_t *req, size_t reqLen, const Request &r, const uint8_t *ans, size_t n, bool *errorAnswer) {
  Elem top[2], parts[4], fields[5], binds[SNMP_MSG_SIZE / 2], inner[3];
  if (children(ans, 0, n, top, 2) != 1 || top[0].tag != 0x30) fail("answer is not one SEQUENCE");
  if (children(ans, top[0].vstart, top[0].end(), parts, 4) != 3) fail("message is not version, community, PDU");
  if (!sameElem(req, r.version, ans, parts[0])) fail("version not echoed");
  if (!sameElem(req, r.community, ans, parts[1])) fail("community not echoed");
  if (parts[2].tag != 0xA2) fail("PDU tag is not 0xA2");
  if (children(ans, parts[2].vstart, parts[2].end(), fields, 5) != 4 || fields[3].tag != 0x30)
    fail("PDU is not request-id, error-status, error-index, list");
  if (!sameElem(req, r.rid, ans, fields[0])) fail("request-id not echoed");
  int nb = children(ans, fields[3].vstart, fields[3].end(), binds, SNMP_MSG_SIZE / 2);
  if (nb < 0) fail("binding list does not nest");
  for (int i = 0; i < nb; i++) {
    if (binds[i].tag != 0x30) fail("binding is not a SEQUENCE");
    if (children(ans, binds[i].vstart, binds[i].end(), inner, 3) != 2 || inner[0].tag != 0x06)
      fail("binding is not name, value");
    if (!validOid(&ans[inner[0].vstart], inner[0].len)) fail("answer carries a name that does not decode");
    if (!decodableValue(ans, inner[1])) fail("answer carries a value that does not decode");
  }
  for (int i = 0; i < 3; i++)
    if (fields[i].tag != 0x02 || fields[i].len < 1) fail("answer's request-id or an error field is no INTEGER");
  // The error fields as written: in the request's widths, values below 256.
  if (fields[1].len != r.status.len || fields[2].len != r.index.len) fail("error fields not in the request's widths");
  unsigned status = 0, index = 0;
  for (size_t i = 0; i < fields[1].len; i++) status = (status << 8 | ans[fields[1].vstart + i]) & 0xFFFF;
  for (size_t i = 0; i < fields[2].len; i++) index = (index << 8 | ans[fields[2].vstart + i]) & 0xFFFF;
  if (status > 18 || index > 255) fail("error fields not written in full");
  *errorAnswer = status != 0;
  if (status == 0) {
    if (index != 0) fail("answer without error has an error-index");
    if (r.pdu.tag == 0xA5) {
      long most = r.bindings < r.nonRepeaters ? r.bindings : r.nonRepeaters;
      long repeaters = r.bindings - most;
      if (nb > most + repeaters * (r.maxRepetitions < 1024 ? r.maxRepetitions : 1024))
        fail("GetBulk answer has more bindings than asked");
    } else if (nb != r.bindings) {
      fail("answer has not as many bindings as the request");
    }
    return;
  }
  // An error answer is the request itself, with the PDU tag and the error
  // fields written: error-index 0 for tooBig, else a binding's position.
  if (status == SNMP_TOOBIG ? index != 0 : (index < 1 || (int)index > r.bindings))
    fail("error-index does not name a binding");
  if (n != reqLen) fail("error answer is not the request's size");
  for (size_t i = 0; i < n; i++) {
    bool field = (i >= r.status.vstart && i < r.status.end()) || (i >= r.index.vstart && i < r.index.end());
    if (!field && ans[i] != (i == r.pdu.start ? 0xA2 : req[i])) fail("error answer is not the request's form");
  }
}

uint8 g_snapshot[sizeof snmpData];
int32 g_ledSnapshot;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The agent dumps every message on the console; keep it off the terminal.
  FILE *null = freopen("/dev/null", "w", stdout);
  if (!null) fail("cannot send the console to /dev/null");
  snmpStartup();
  memcpy(g_snapshot, snmpData, sizeof snmpData);
  g_ledSnapshot = qorvaneLedStatus;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  memcpy(snmpData, g_snapshot, sizeof snmpData);
  qorvaneLedStatus = g_ledSnapshot;
  standin_board_reset();
  // A copy of exactly the input's size, so an over-read of it is caught.
  uint8_t *copy = (uint8_t *)malloc(size ? size : 1);
  memcpy(copy, data, size);
  // The chip's queue carries at most a UDP payload's worth.
  standin_queue_clear();
  if (size > 0) standin_offer(SNMP_SOCKET, copy, (uint16)(size > 65507 ? 65507 : size), kPeer, kPeerPort);

  int32 handled = snmpPoll();
  if (handled != (size > 0 ? 1 : 0)) fail("poll did not handle the datagram");
  if (response_msg.index < 0 || response_msg.index > SNMP_MSG_SIZE) fail("response cursor left the buffer");
  const size_t sends = standin_sent_count();
  if (sends > 1) fail("more than one answer");
  const StandinSent *sent = standin_last_sent();
  if (sent && sent->s != SNMP_SOCKET) fail("answer sent on another socket");
  if (sent && (memcmp(sent->addr, kPeer, 4) != 0 || sent->port != kPeerPort)) fail("answer sent to another address");
  if (sent && sent->len > STANDIN_SENT_BYTES) fail("answer longer than any datagram the agent may send");
  if (size > SNMP_MSG_SIZE) {
    if (sends) fail("a datagram longer than the request buffer was answered");
  } else {
    Request r = walkRequest(copy, size);
    if (sends && !r.accepted) fail("a malformed request was answered");
    if (!sends && r.accepted && r.strict) fail("a well-formed request got no answer");
    bool errorAnswer = false;
    if (sent) {
      if (sent->len != response_msg.index) fail("sent length is not response_msg.index");
      checkAnswer(copy, size, r, sent->data, sent->len, &errorAnswer);
    }
    // Dropped, or refused: nothing written. Reads refresh the rows that have
    // a getfunction, and every text row's length.
    if (!sent || errorAnswer) {
      if (qorvaneLedStatus != g_ledSnapshot || standin_led_writes(3) != 0) fail("a refused request switched the LED");
      const dataEntryType *before = (const dataEntryType *)g_snapshot;
      for (int32 i = 0; i < maxData; i++)
        if (!snmpData[i].getfunction && memcmp(&snmpData[i].u, &before[i].u, sizeof snmpData[i].u) != 0)
          fail("a refused request changed an object");
    }
  }
  free(copy);
  return 0;
}
