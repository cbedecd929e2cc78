// Object table operations: lookup by OID, reading and writing of values.
// Values and OIDs go straight between the table and the message buffers.

#include "qor_snmplib.h"

#include <string.h>

#include "mibsample.h"
#include "qor_snmpmain.h"

int32 findEntry(const uint8 *oid, int32 len) {
  for (int32 i = 0; i < maxData; i++) {
    const uint8 *r = snmpData[i].oid;
    if (snmpData[i].oidlen != len) continue;
    // From the end, four octets at a time: the rows share their leading arcs.
    int32 k = len;
    for (; k >= 4; k -= 4) {
      uint32 a, b;
      memcpy(&a, r + k - 4, 4);
      memcpy(&b, oid + k - 4, 4);
      if (a != b) break;
    }
    if (k >= 4) continue;
    while (k > 0 && r[k - 1] == oid[k - 1]) k--;
    if (k == 0) return i;
  }
  return -1;
}

// Compares two OIDs given as BER content octets, subidentifier by
// subidentifier (X.690 8.19): <0, 0 or >0. A subidentifier with more
// significant base-128 groups is the larger one, so arcs of any size compare
// without being decoded; leading 0x80 groups carry no value and are skipped.
// A last subidentifier cut short (bit 7 still set) ends at the last octet.
static int32 compareOid(const uint8 *a, int32 alen, const uint8 *b, int32 blen) {
  int32 i = 0, j = 0;
  while (i < alen && j < blen) {
    int32 ea = i, eb = j;
    while (ea < alen - 1 && (a[ea] & 0x80)) ea++;
    while (eb < blen - 1 && (b[eb] & 0x80)) eb++;
    while (i < ea && a[i] == 0x80) i++;
    while (j < eb && b[j] == 0x80) j++;
    if (ea - i != eb - j) return (ea - i) - (eb - j);
    for (; i <= ea; i++, j++) {
      int32 d = (int32)(a[i] & 0x7F) - (int32)(b[j] & 0x7F);
      if (d != 0) return d;
    }
  }
  return (i < alen) - (j < blen);
}

int32 findNextEntry(const uint8 *oid, int32 len) {
  // The name of a row (as in every step of a walk) is followed by the next
  // row: the rows stand in ascending order, each OID once.
  int32 row = findEntry(oid, len);
  if (row >= 0) return row + 1 < maxData ? row + 1 : -1;
  for (int32 i = 0; i < maxData; i++) {
    if (compareOid(snmpData[i].oid, snmpData[i].oidlen, oid, len) > 0) return i;
  }
  return -1;
}

int32 getOID(int32 id, uint8 *oid, uint8 *len) {
  if (id < 0 || id >= maxData) return -4;
  *len = snmpData[id].oidlen;
  memcpy(oid, snmpData[id].oid, snmpData[id].oidlen);
  return 0;
}

int32 getValue(const uint8 *vptr, int32 vlen) {
  uint32 v = 0;
  for (int32 i = 0; i < vlen; i++) v = (v << 8) | vptr[i];
  return (int32)v;
}

int32 getEntry(int32 id, uint8 *dataType, void *ptr, int32 *len) {
  if (id < 0 || id >= maxData) return -4;
  dataEntryType *e = &snmpData[id];
  uint8 *out = (uint8 *)ptr;
  *dataType = e->dataType;
  switch (e->dataType) {
    case SNMP_OCTETSTRING:
    case SNMP_OID: {
      if (e->getfunction) e->getfunction(&e->u, &e->dataLen);
      uint8 n = e->dataLen > SNMP_VALUE_MAX ? SNMP_VALUE_MAX : e->dataLen;
      if (e->dataType == SNMP_OCTETSTRING) {
        // The text: the octets before the first zero, at most all 40.
        const void *end = memchr(e->u.octetstring, 0, SNMP_VALUE_MAX);
        n = end ? (uint8)((const uint8 *)end - e->u.octetstring) : (uint8)SNMP_VALUE_MAX;
        e->dataLen = n;
      }
      memcpy(out, e->u.octetstring, n);
      *len = n;
      return 0;
    }
    case SNMP_INTEGER:
    case SNMP_COUNTER:
    case SNMP_GAUGE:
    case SNMP_TIMETICKS: {
      if (e->getfunction) e->getfunction(&e->u, &e->dataLen);
      uint32 v = e->u.intval;
      int32 n = 0;
      // Unsigned types are non-negative: a set top bit needs a leading zero
      // octet (X.690 8.3.2), else the value would read as negative.
      if (e->dataType != SNMP_INTEGER && (v & 0x80000000u)) out[n++] = 0;
      out[n++] = (uint8)(v >> 24);
      out[n++] = (uint8)(v >> 16);
      out[n++] = (uint8)(v >> 8);
      out[n++] = (uint8)v;
      *len = n;
      return 0;
    }
    default: return -5;
  }
}

// Folds an integer's content octets into *v if the value fits 32 bits:
// signed for INTEGER (its sign kept), unsigned for Counter, Gauge and
// TimeTicks. Octets that only repeat the sign, or lead with zeros, may come
// first; no octet that carries value may be shifted out.
static bool foldInteger(const uint8 *p, int32 len, uint8 tag, uint32 *v) {
  uint32 fill = (tag == SNMP_INTEGER && len > 0 && (p[0] & 0x80)) ? ~0u : 0u;
  uint32 x = fill;
  for (int32 i = 0; i < len; i++) {
    if ((x >> 24) != (fill >> 24)) return false;
    x = (x << 8) | p[i];
  }
  if (tag == SNMP_INTEGER && ((x ^ fill) >> 31)) return false;
  *v = x;
  return true;
}

// Checks a write of row id (a valid row) and, when apply is set, makes it:
// 0, or the SNMPv2 error-status that refuses it (nothing changed then).
static int32 putEntry(int32 id, const void *val, int32 vlen, uint8 dataType, bool apply) {
  dataEntryType *e = &snmpData[id];
  uint8 type = e->dataType;
  if (dataType != type) return SNMP_WRONGTYPE;
  if (type == SNMP_OCTETSTRING || type == SNMP_OID) {
    // A value that does not fit the 40-octet field is refused, as RFC 1157
    // answers a value whose length does not fit.
    if ((uint32)vlen > SNMP_VALUE_MAX) return SNMP_WRONGLENGTH;
    if (apply) {
      memcpy(e->u.octetstring, val, (size_t)vlen);
      if (vlen < SNMP_VALUE_MAX) e->u.octetstring[vlen] = 0;
      e->dataLen = (uint8)vlen;
    }
    return 0;
  }
  if (type == SNMP_INTEGER || (uint8)(type - SNMP_COUNTER) <= SNMP_TIMETICKS - SNMP_COUNTER) {
    uint32 v;
    if (!foldInteger((const uint8 *)val, vlen, type, &v)) return SNMP_WRONGVALUE;
    if (apply) {
      e->u.intval = v;
      if (e->setfunction) e->setfunction((int32)v);
    }
    return 0;
  }
  return SNMP_WRONGTYPE;  // a type the table cannot store
}

int32 checkEntry(int32 id, const void *val, int32 vlen, uint8 dataType) {
  return putEntry(id, val, vlen, dataType, false);
}

int32 setEntry(int32 id, const void *val, int32 vlen, uint8 dataType, int32 index) {
  if (id < 0 || id >= maxData) return -4;
  int32 refused = putEntry(id, val, vlen, dataType, true);
  if (refused == 0) return 0;
  // A row of a type the table cannot store is refused without an error for
  // the manager; any other refusal is badValue for the binding at index.
  if (refused != SNMP_WRONGTYPE || dataType != snmpData[id].dataType) {
    errorStatus = SNMP_BADVALUE;
    errorIndex = (uint8)index;
  }
  return -5;
}
