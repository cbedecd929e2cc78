// SNMP version 1 agent (RFC 1157). The request's BER encoding is walked once,
// header by header; what the answer shares with the request is copied to the
// response at the same place, the bindings are answered from the object
// table, and the changed length fields are rewritten in place afterwards.

#include "qor_snmpmain.h"

#include <stdio.h>
#include <string.h>

#include "k6300.h"
#include "mibsample.h"
#include "qor_snmplib.h"

messageStruct request_msg;
messageStruct response_msg;
uint8 errorStatus;
uint8 errorIndex;

uint8 snmpCommunity[SNMP_COMMUNITY_MAX] = SNMP_COMMUNITY;
int32 snmpCommunityLen = (int32)sizeof(SNMP_COMMUNITY) - 1;
static_assert(sizeof(SNMP_COMMUNITY) <= SNMP_COMMUNITY_MAX, "community too long");

// Set when a write would pass the end of the response buffer (RESPONSE_FULL)
// or a binding fails (BINDING_ERROR); the message is then walked once more
// for the error answer, which echoes the bindings (ECHO_PASS). A Set whose
// bindings all pass their checks is walked once more to apply them
// (APPLY_PASS).
#define RESPONSE_FULL 1
#define ECHO_PASS 2
#define APPLY_PASS 4
#define BINDING_ERROR 8
static uint8 parseState;

// ---------------------------------------------------------------- console

// Octets of console text formatted before one write (room for four lines):
// the lines of a short message go out in one call, on a small stack.
#define DUMP_TEXT 240
// The most one dump line adds: "\r\n  hhhh : ", 16 times "xx ", "\r\n".
#define DUMP_LINE (11 + 16 * 3 + 2)

void dumpMessage(const char *heading, const uint8 *buf, int32 count) {
  static const char hex[] = "0123456789abcdef";
  char text[DUMP_TEXT];
  char *p = text;
  fputs(heading, stdout);
  for (int32 i = 0; i < count; i += 16) {
    if (p > text + DUMP_TEXT - DUMP_LINE) {
      fwrite(text, 1, (size_t)(p - text), stdout);
      p = text;
    }
    p[0] = '\r';
    p[1] = '\n';
    p[2] = ' ';
    p[3] = ' ';
    p[4] = hex[(i >> 12) & 15];
    p[5] = hex[(i >> 8) & 15];
    p[6] = hex[(i >> 4) & 15];
    p[7] = hex[i & 15];
    p[8] = ' ';
    p[9] = ':';
    p[10] = ' ';
    p += 11;
    const uint8 *line = buf + i;
    int32 octets = count - i < 16 ? count - i : 16;
    for (int32 j = 0; j < octets; j++) {
      uint8 b = line[j];
      p[3 * j] = hex[b >> 4];
      p[3 * j + 1] = hex[b & 15];
      p[3 * j + 2] = ' ';
    }
    p += 3 * octets;
  }
  p[0] = '\r';
  p[1] = '\n';
  fwrite(text, 1, (size_t)(p + 2 - text), stdout);
}

// ---------------------------------------------------------------- BER fields

int32 parseLength(const uint8 *msg, int32 *len) {
  uint8 b = msg[0];
  if (!(b & 0x80)) {
    *len = b;
    return 1;
  }
  int32 n = b & 0x7F;
  if (n == 0 || n > 4) {  // indefinite form, or wider than 32 bits
    *len = -1;
    return 1 + n;
  }
  uint32 v = 0;
  for (int32 i = 1; i <= n; i++) v = (v << 8) | msg[i];
  *len = v > 0x7FFFFFFFu ? -1 : (int32)v;
  return 1 + n;
}

// Decodes the header at msg[index] into t as parseTLV does; returns -1 when
// it is malformed (t marked TLV_BAD) or when its tag is not `tag` (any tag
// when `tag` is -1).
static inline int32 readHeader(const uint8 *msg, int32 index, tlvStructType *t, int32 tag) {
  int32 limit = request_msg.len;
  t->start = index;
  if (index >= 0 && index <= limit - 2) {  // room for tag and first length octet
    int32 len = msg[index + 1];
    int32 vstart = index + 2;
    if (len & 0x80) {
      if ((len & 0x7F) > limit - vstart) len = -1;  // the length octets are not all there
      else vstart = index + 1 + parseLength(&msg[index + 1], &len);
    }
    // Decodable, and the content inside the datagram.
    if (len >= 0 && len <= limit - vstart) {
      uint8 b = msg[index];
      // 0x30, 0xA0, 0xA1 and 0xA3 (with SNMPv2c 0xA5 too) are descended into.
      bool descend = b == SNMP_SEQUENCE || ((uint8)(b - SNMP_GETREQUEST) <= 3 && b != SNMP_GETRESPONSE)
#if SNMP_V2C
                     || b == SNMP_GETBULKREQUEST
#endif
          ;
      t->len = len;
      t->vstart = vstart;
      t->nstart = descend ? vstart : vstart + len;
      return (tag < 0 || b == tag) ? 0 : -1;
    }
  }
  t->len = -1;
  t->vstart = -1;
  t->nstart = -1;
  return -1;
}

int32 parseTLV(const uint8 *msg, int32 index, tlvStructType *tlv) {
  readHeader(msg, index, tlv, -1);
  return 0;
}

void insertRespLen(int32 reqStart, int32 respStart, int32 size) {
  uint8 first = request_msg.buffer[reqStart + 1];
  if (first & 0x80) {
    int32 n = first & 0x7F;
    for (int32 i = n; i >= 1; i--) {
      response_msg.buffer[respStart + 1 + i] = (uint8)size;
      size >>= 8;
    }
  } else {
    response_msg.buffer[respStart + 1] = (uint8)size;
  }
}

// Decodes the header at the request cursor; -1 when it is malformed or its
// tag is not `tag` (any tag when `tag` is -1).
static inline int32 decode(tlvStructType *t, int32 tag) {
  return readHeader(request_msg.buffer, request_msg.index, t, tag);
}

// Copy-through: the header (descended tags) or the whole element goes to the
// response cursor; both cursors advance. `whole` copies the whole element
// whatever its tag, for the elements that are echoed rather than walked.
// Returns the octets copied, or -1 (RESPONSE_FULL) when they would pass the
// end of the response buffer.
//
// The message starts with a copy of the whole request in the response, and
// every later write lands before the response cursor, so the octets from the
// cursor on still hold the request's at the same positions: where the two
// cursors agree the element is already in place.
static inline int32 copyThrough(const tlvStructType *t, bool whole = false) {
  int32 size = (whole ? t->vstart + t->len : t->nstart) - t->start;
  int32 at = response_msg.index;
  if (at != t->start) {
    if (size > SNMP_MSG_SIZE - at) {
      parseState |= RESPONSE_FULL;
      return -1;
    }
    memcpy(&response_msg.buffer[at], &request_msg.buffer[t->start], (size_t)size);
  }
  request_msg.index = t->start + size;
  response_msg.index = at + size;
  return size;
}

// Widens the response's length field of the element at respStart, which
// holds `have` octets after its first (as the request's field does), to
// record size: the octets behind it move up. Returns the octets added, or -1
// (RESPONSE_FULL) when the answer would not fit.
static int32 widenLength(int32 respStart, int32 have, int32 size) {
  int32 need = size <= 255 ? 1 : 2;  // the buffer holds less than 64 KiB
  int32 extra = need - have;
  int32 from = respStart + 2 + have;
  if (extra > SNMP_MSG_SIZE - response_msg.index) {
    parseState |= RESPONSE_FULL;
    return -1;
  }
  memmove(&response_msg.buffer[from + extra], &response_msg.buffer[from], (size_t)(response_msg.index - from));
  response_msg.index += extra;
  response_msg.buffer[respStart + 1] = (uint8)(0x80 | need);
  response_msg.buffer[respStart + 2] = (uint8)(size >> 8);  // overwritten next when need is 1
  response_msg.buffer[respStart + 1 + need] = (uint8)size;
  return extra;
}

// Records size as the content length of the response element at respStart.
// Where the request's field at reqStart is too narrow for it (a short form
// passing 127, or a long form too short), the field is widened. Returns the
// octets added (0 to 2), which every enclosing length must count, or -1
// (RESPONSE_FULL) when the answer would not fit.
static inline int32 closeLength(int32 reqStart, int32 respStart, int32 size) {
  uint8 first = request_msg.buffer[reqStart + 1];
  // Length octets after the first; a short form holds up to 127.
  int32 have = first & 0x80 ? first & 0x7F : 0;
  if (have < 4 && size > (int32)((first & 0x80 ? 1u << (8 * have) : 128u) - 1))
    return widenLength(respStart, have, size);
  insertRespLen(reqStart, respStart, size);
  return 0;
}

// ---------------------------------------------------------------- messages

// The PDU type of the message being answered, and for a GetBulkRequest its
// non-repeaters, max-repetitions and the repetition being answered.
static uint8 requestType;
#if SNMP_V2C
static uint8 snmpVersion;  // the message's version field: 0 (v1) or 1 (v2c)
static int32 nonRepeaters;
static int32 maxRepetitions;
static int32 bulkRound;
static uint8 bulkLive;  // set when a repetition found an object
#define IS_V2 (snmpVersion != 0)
#else
#define IS_V2 false
#endif

int32 parseSNMPMessage(void) {
  if ((uint32)request_msg.len > SNMP_MSG_SIZE) return -1;  // the receive keeps it in the buffer
  for (parseState = 0;;) {
    tlvStructType t;
    memcpy(response_msg.buffer, request_msg.buffer, (size_t)request_msg.len);
    // The message fills the datagram exactly.
    if (decode(&t, SNMP_SEQUENCE) < 0 || t.vstart + t.len != request_msg.len) break;
    copyThrough(&t);
    int32 r = parseVersion();
    if (r != -1 && closeLength(0, 0, r) >= 0) {
      // A Set whose bindings were all checked is walked once more to apply
      // them; every other answer is complete.
      if (requestType != SNMP_SETREQUEST || parseState != 0) {
        parseState = 0;
        return 0;
      }
      parseState = APPLY_PASS;
    } else {
      // The answer does not fit: RFC 1157 4.1.2 answers with the request's
      // own form, error-status tooBig and error-index 0. An error answer
      // carries the request's bindings as received. Anything else (a
      // malformed message, a second pass that failed) is dropped.
      if (parseState == RESPONSE_FULL) {
        errorStatus = SNMP_TOOBIG;
        errorIndex = 0;
      } else if (parseState != BINDING_ERROR) {
        break;
      }
      parseState = ECHO_PASS;
    }
    request_msg.index = 0;
    response_msg.index = 0;
  }
  parseState = 0;
  return -1;
}

int32 parseVersion(void) {
  tlvStructType t;
  // Version 1 is the INTEGER 0 in one content octet; with SNMPv2c, also 1.
  if (decode(&t, SNMP_INTEGER) < 0 || t.len != 1) return -1;
  uint8 version = request_msg.buffer[t.vstart];
#if SNMP_V2C
  if (version > 1) return -1;
  snmpVersion = version;
#else
  if (version != 0x00) return -1;
#endif
  int32 v = copyThrough(&t);
  int32 r = parseCommunity();
  return r == -1 ? -1 : v + r;
}

int32 parseCommunity(void) {
  tlvStructType t;
  if (decode(&t, SNMP_OCTETSTRING) < 0 || t.len != snmpCommunityLen ||
      memcmp(&request_msg.buffer[t.vstart], snmpCommunity, (size_t)t.len) != 0)
    return -1;
  int32 c = copyThrough(&t);
  int32 r = parseRequest();
  return r == -1 ? -1 : c + r;
}

#if SNMP_V2C
// non-repeaters or max-repetitions: a negative value counts as 0, one past
// 2^31 - 1 as 2^31 - 1.
static int32 bulkCount(const tlvStructType *t) {
  const uint8 *c = &request_msg.buffer[t->vstart];
  if (c[0] & 0x80) return 0;
  uint32 v = 0;
  for (int32 i = 0; i < t->len; i++) {
    if (v >> 23) return 0x7FFFFFFF;
    v = (v << 8) | c[i];
  }
  return (int32)v;
}
#endif

// Writes value (0 to 255) in full into the content of the INTEGER whose
// header is t, keeping its width. A one-octet field cannot carry 128 or more
// as a positive INTEGER; no table's answer reaches that binding position
// within the buffer, so it is left to the tooBig answer (RESPONSE_FULL).
static bool putErrorField(const tlvStructType *t, int32 value) {
  if (t->len == 1 && value > 127) {
    parseState |= RESPONSE_FULL;
    return false;
  }
  for (int32 i = t->len - 1; i >= 0; i--) {
    response_msg.buffer[t->vstart + i] = (uint8)value;
    value >>= 8;
  }
  return true;
}

int32 parseRequest(void) {
  tlvStructType t;
  // The PDU ends where the message does.
  if (decode(&t, -1) < 0 || t.vstart + t.len != request_msg.len) return -1;
  int32 p = t.start;
  uint8 reqType = request_msg.buffer[p];
  if (reqType != SNMP_GETREQUEST && reqType != SNMP_GETNEXTREQUEST && reqType != SNMP_SETREQUEST
#if SNMP_V2C
      && !(reqType == SNMP_GETBULKREQUEST && IS_V2)
#endif
  )
    return -1;
  requestType = reqType;
  int32 h = copyThrough(&t);
  response_msg.buffer[p] = SNMP_GETRESPONSE;
  // request-id, error-status, error-index (non-repeaters, max-repetitions of
  // a GetBulkRequest): INTEGERs copied whole. They lie at the same positions
  // in both buffers; the answer's error fields are written after the bindings.
  tlvStructType field[2];  // error-status, error-index (t takes the request-id)
  int32 content = 0;
  for (int32 i = 0; i < 3; i++) {
    tlvStructType *f = i == 0 ? &t : &field[i - 1];
    if (decode(f, SNMP_INTEGER) < 0 || f->len < 1) return -1;
    content += copyThrough(f, true);
  }
#if SNMP_V2C
  nonRepeaters = bulkCount(&field[0]);
  maxRepetitions = bulkCount(&field[1]);
#endif
  int32 r = parseSequenceOf(reqType);
  if (r == -1) return -1;
  // The answer's error-status and error-index: noError and 0 for an answer
  // without error, whatever the request carried.
  int32 value = errorStatus;
  for (int32 i = 0; i < 2; i++) {
    if (!putErrorField(&field[i], value)) return -1;
    value = errorStatus == 0 || errorStatus == SNMP_TOOBIG ? 0 : errorIndex + 1;
  }
  content += r;
  int32 x = closeLength(p, p, content);
  return x < 0 ? -1 : h + x + content;
}

// A decodable OBJECT IDENTIFIER content (X.690 8.19): one to 128
// subidentifiers (the most a manager takes), each without a leading 0x80
// octet and below 2^32, the last one complete.
static bool validOid(const uint8 *oid, int32 len) {
  if (len < 1 || (oid[len - 1] & 0x80)) return false;
  int32 groups = 0;  // octets of the subidentifier so far
  int32 arcs = 0;
  for (int32 i = 0; i < len; i++) {
    if (groups == 0 && oid[i] == 0x80) return false;
    if (++groups > 5 || (groups == 5 && (oid[i - 4] & 0x7F) > 0x0F)) return false;
    if (!(oid[i] & 0x80)) {
      groups = 0;
      if (++arcs > 128) return false;
    }
  }
  return true;
}

// Whether the element is an SNMP value (RFC 1155 ObjectSyntax) that a
// manager can decode when the answer echoes it: INTEGER of one octet or more,
// OCTET STRING and Opaque of any length, NULL empty, a decodable OBJECT IDENTIFIER, IpAddress
// of four octets, Counter, Gauge and TimeTicks of one to four octets (five with
// a leading zero).
static bool validValue(const tlvStructType *v) {
  const uint8 *c = &request_msg.buffer[v->vstart];
  uint8 tag = request_msg.buffer[v->start];
  int32 len = v->len;
  if (tag == SNMP_NULL) return len == 0;
  if (tag == SNMP_OID) return validOid(c, len);
  if (tag == SNMP_IPADDRESS) return len == 4;
  if ((uint8)(tag - SNMP_COUNTER) <= SNMP_TIMETICKS - SNMP_COUNTER)
    return (uint32)(len - 1) < 4 || (len == 5 && c[0] == 0);
  if (tag == SNMP_INTEGER) return len >= 1;
  return tag == SNMP_OCTETSTRING || tag == SNMP_OPAQUE;
}

#if SNMP_V2C
// Whether the octets from `at` to `end` are variable bindings, each a
// SEQUENCE of exactly a name (a decodable OBJECT IDENTIFIER) and a value:
// checked before a GetBulkRequest is answered, so that its answer may stop
// at any binding. Not inlined: its headers stay off the binding path's stack.
__attribute__((noinline)) static bool validBindings(int32 at, int32 end) {
  const uint8 *msg = request_msg.buffer;
  while (at < end) {
    tlvStructType b, n, v;
    if (readHeader(msg, at, &b, SNMP_SEQUENCE) < 0) return false;
    at = b.vstart + b.len;
    if (at > end || readHeader(msg, b.vstart, &n, SNMP_OID) < 0 || !validOid(&msg[n.vstart], n.len) ||
        readHeader(msg, n.nstart, &v, -1) < 0 || !validValue(&v) || v.vstart + v.len != at)
      return false;
  }
  return true;
}
#endif

int32 parseSequenceOf(int32 reqType) {
  tlvStructType t;
  // The list ends where the PDU and the message do.
  int32 end = request_msg.len;
  if (decode(&t, SNMP_SEQUENCE) < 0 || t.vstart + t.len != end) return -1;
#if SNMP_V2C
  if (reqType == SNMP_GETBULKREQUEST && !validBindings(t.vstart, end)) return -1;
#endif
  int32 respStart = response_msg.index;
  int32 h = copyThrough(&t);
  if (h < 0) return -1;
  int32 sum = 0;
#if SNMP_V2C
  // GetBulkRequest (RFC 3416 4.2.3): the first non-repeaters bindings once,
  // the others max-repetitions times, each repetition one object further. The
  // answer stops at the last whole binding that fits, or after a repetition
  // in which every binding reached the end of the table.
  int32 repeaters = -1;
  bulkRound = 0;
  bulkLive = 0;
  for (int32 pos = 0;; pos++) {
    if (reqType == SNMP_GETBULKREQUEST) {
      if (request_msg.index >= end) {
        if (repeaters < 0 || !bulkLive || ++bulkRound >= maxRepetitions) break;
        request_msg.index = repeaters;
        bulkLive = 0;
      }
      if (pos == nonRepeaters) {
        repeaters = request_msg.index;
        bulkLive = 0;
        if (maxRepetitions == 0) break;
      }
    } else if (request_msg.index >= end) {
      break;
    }
    int32 mark = response_msg.index;
    int32 r = parseSequence(reqType, pos);
    // Room is kept for the enclosing lengths to widen (two octets each).
    if (reqType == SNMP_GETBULKREQUEST && (r == -1 || response_msg.index > SNMP_MSG_SIZE - 6)) {
      if (r == -1 && parseState != RESPONSE_FULL) return -1;
      parseState = 0;
      response_msg.index = mark;
      break;
    }
    if (r == -1) return -1;
    sum += r;
  }
  request_msg.index = end;
#else
  for (int32 pos = 0; request_msg.index < end; pos++) {
    int32 r = parseSequence(reqType, pos);
    if (r == -1) return -1;
    sum += r;
  }
#endif
  int32 x = closeLength(t.start, respStart, sum);
  return x < 0 ? -1 : h + x + sum;
}

int32 parseSequence(int32 reqType, int32 index) {
  tlvStructType t;
  if (decode(&t, SNMP_SEQUENCE) < 0) return -1;
  int32 respStart = response_msg.index;
  int32 h = copyThrough(&t);
  if (h < 0) return -1;
  int32 r = parseVarBind(reqType, index);
  // The binding holds its name and value and nothing else.
  if (r == -1 || request_msg.index != t.vstart + t.len) return -1;
  int32 x = closeLength(t.start, respStart, r);
  return x < 0 ? -1 : h + x + r;
}

// Where a value is read when the response has less than 40 octets left.
static uint8 valueAside[SNMP_VALUE_MAX];

// Reads row's value into the response as tag, one length octet and content;
// returns the octets written, 0 when the row cannot be read, or -1
// (RESPONSE_FULL) when the value would not fit.
static int32 putValue(int32 row) {
  int32 at = response_msg.index;
  if (at > SNMP_MSG_SIZE - 2) {
    parseState |= RESPONSE_FULL;
    return -1;
  }
  uint8 *dst = &response_msg.buffer[at + 2];
  int32 room = SNMP_MSG_SIZE - (at + 2);
  // Close to the end of the buffer the value is read aside first, so an answer
  // that still fits is not refused for want of the largest possible value.
  if (room < SNMP_VALUE_MAX) dst = valueAside;
  uint8 type;
  int32 vlen = 0;
  if (getEntry(row, &type, dst, &vlen) != 0) return 0;
  if (vlen > room) {
    parseState |= RESPONSE_FULL;
    return -1;
  }
  if (dst == valueAside) memcpy(&response_msg.buffer[at + 2], valueAside, (size_t)vlen);
  response_msg.buffer[at] = type;
  response_msg.buffer[at + 1] = (uint8)vlen;
  response_msg.index = at + 2 + vlen;
  return vlen + 2;
}

#if SNMP_V2C
// The SNMPv2 exception for a name no row carries (RFC 3416 4.2.1):
// noSuchInstance under the name of an object the table holds (every row is a
// scalar, its OID the object's name and the instance 0), else noSuchObject.
static uint8 missingException(const uint8 *oid, int32 len) {
  for (int32 i = 0; i < maxData; i++) {
    int32 n = snmpData[i].oidlen - 1;
    if (len >= n && memcmp(snmpData[i].oid, oid, (size_t)n) == 0) return SNMP_NOSUCHINSTANCE;
  }
  return SNMP_NOSUCHOBJECT;
}
#endif

int32 parseVarBind(int32 reqType, int32 index) {
  tlvStructType name;
  if (decode(&name, SNMP_OID) < 0) return -1;
  const uint8 *oid = &request_msg.buffer[name.vstart];
  // The next object of a GetNext is the first row whose OID is greater than
  // the name; a repetition of a GetBulk goes one row further each time.
  // The answer to an error echoes every binding as received and leaves the
  // table alone.
  bool next = reqType != SNMP_GETREQUEST && reqType != SNMP_SETREQUEST;
  int32 row = -1;
  if (!(parseState & ECHO_PASS)) row = next ? findNextEntry(oid, name.len) : findEntry(oid, name.len);

  int32 nameRow = -1;
  if (next && row >= 0) {
#if SNMP_V2C
    if (index >= nonRepeaters) row += bulkRound;
    // Past the table's end a repetition keeps the last name it reached.
    if (row >= maxData) row = -1;
    else bulkLive = 1;
    nameRow = row < 0 ? maxData - 1 : row;
#else
    nameRow = row;
#endif
  }
  int32 s1;
  if (nameRow >= 0) {
    int32 at = response_msg.index;
    if (snmpData[nameRow].oidlen > SNMP_MSG_SIZE - 2 - at) {
      parseState |= RESPONSE_FULL;
      return -1;
    }
    response_msg.buffer[at] = SNMP_OID;
    getOID(nameRow, &response_msg.buffer[at + 2], &response_msg.buffer[at + 1]);
    s1 = response_msg.buffer[at + 1] + 2;
    response_msg.index = at + s1;
    request_msg.index = name.nstart;
  } else {
    // Get, Set, an exhausted GetNext: the request's name, echoed, so it must
    // decode; a name found in the table does as it stands.
    if (row < 0 && !validOid(oid, name.len)) return -1;
    s1 = copyThrough(&name);
    if (s1 < 0) return -1;
  }

  // A message whose value is no SNMP value is dropped, whatever the binding.
  tlvStructType value;
  if (decode(&value, -1) < 0 || !validValue(&value)) return -1;
  if (!(parseState & ECHO_PASS)) {
    uint8 error;
    if (reqType == SNMP_SETREQUEST) {
      // Every binding is checked before any is applied.
      const uint8 *val = &request_msg.buffer[value.vstart];
      uint8 tag = request_msg.buffer[value.start];
      if (row < 0) {
        error = IS_V2 ? SNMP_NOTWRITABLE : SNMP_NOSUCHNAME;
      } else {
        error = (uint8)checkEntry(row, val, value.len, tag);
        if (error && !IS_V2) error = SNMP_BADVALUE;
        if (!error && (parseState & APPLY_PASS)) setEntry(row, val, value.len, tag, index);
      }
    } else {
      int32 s2 = row >= 0 ? putValue(row) : 0;
      if (s2 < 0) return -1;
      if (s2 > 0) {
        request_msg.index = value.vstart + value.len;  // the request's value is not used
        return s1 + s2;
      }
#if SNMP_V2C
      if (IS_V2) {
        // No such object, or the end of the table: an exception in place of the value.
        int32 at = response_msg.index;
        if (at > SNMP_MSG_SIZE - 2) {
          parseState |= RESPONSE_FULL;
          return -1;
        }
        response_msg.buffer[at] = next ? SNMP_ENDOFMIBVIEW : missingException(oid, name.len);
        response_msg.buffer[at + 1] = 0;
        response_msg.index = at + 2;
        request_msg.index = value.vstart + value.len;
        return s1 + 2;
      }
#endif
      error = SNMP_NOSUCHNAME;
    }
    if (error) {
      // The first failing binding is reported; the answer is built again
      // with every binding as received.
      errorStatus = error;
      errorIndex = (uint8)index;
      parseState |= BINDING_ERROR;
      return -1;
    }
  }
  // A Set, and every binding of an error answer, echoes the request's value.
  int32 s2 = copyThrough(&value, true);
  if (s2 < 0) return -1;
  return s1 + s2;
}

// ---------------------------------------------------------------- loop

void resetMessage(void) {
  request_msg.index = 0;
  response_msg.index = 0;
  errorIndex = 0;
  errorStatus = 0;
}

void snmpStartup(void) {
  socket(SNMP_SOCKET, SNMP_SOCKET_MODE, SNMP_PORT, 0);
  initTable();
  printf("\r\nStarted Qorvane SNMP Agent Demo Program... ");
}

int32 snmpPoll(void) {
  uint8 svr_addr[6] = {0, 0, 0, 0, 0, 0};
  uint16 svr_port = 0;
  int32 pending = (int32)getSn_RX_RSR(SNMP_SOCKET);
  if (pending < 1) {
    request_msg.len = 0;
    return 0;
  }
  // The receive is bounded by the buffer. A datagram longer than the buffer
  // (more pending than fits, and the buffer filled) was cut short by the
  // receive: it is dropped unanswered and unprinted.
  bool cut = pending > SNMP_MSG_SIZE;
  if (cut) pending = SNMP_MSG_SIZE;
  int32 got = (int32)recvfrom(SNMP_SOCKET, request_msg.buffer, (uint16)pending, svr_addr, &svr_port);
  request_msg.len = got > pending ? pending : got;
  if (request_msg.len < 1) return 0;
  if (cut && request_msg.len == SNMP_MSG_SIZE) {
    request_msg.len = 0;
    return 1;
  }
  dumpMessage("\r\nRequest: ", request_msg.buffer, request_msg.len);
  resetMessage();
  if (parseSNMPMessage() != -1)
    sendto(SNMP_SOCKET, response_msg.buffer, (uint16)response_msg.index, svr_addr, svr_port);
  dumpMessage("\r\nResponse: ", response_msg.buffer, response_msg.index);
  return 1;
}

int32 snmpdaemon(void) {
  snmpStartup();
  for (;;) snmpPoll();
}
