#ifndef QOR_SNMPLIB_H
#define QOR_SNMPLIB_H

// Access to the object table snmpData (maxData rows, ascending OID order).
// Results: a row id (findEntry), 0 done, -1 no such OID, -4 row id out of
// range, -5 type not readable/writable or (setEntry) refused with badValue.

#include "qor_snmpdefine.h"

// The first row whose OID equals the len content octets at oid, or -1.
int32 findEntry(const uint8 *oid, int32 len);
// The first row whose OID is greater than the given one, compared arc by arc
// (the lexicographic successor used by GetNext), or -1 when none is.
int32 findNextEntry(const uint8 *oid, int32 len);
// Copies row id's OID content octets to oid (at most 12) and their count to *len.
int32 getOID(int32 id, uint8 *oid, uint8 *len);
// Folds vlen octets into an unsigned big-endian number (the last four count).
int32 getValue(const uint8 *vptr, int32 vlen);
// Reads row id's value: its tag to *dataType, content octets to ptr (at most
// 40), their count to *len. Integers go as four octets; Counter, Gauge and
// TimeTicks of 2^31 or more get a leading zero octet (five).
int32 getEntry(int32 id, uint8 *dataType, void *ptr, int32 *len);
// Whether row id (a valid row) takes a write of vlen content octets with tag
// dataType, changing nothing: 0, or the SNMPv2 error-status that refuses it:
// wrongType (a tag other than the row's type, or a row type the table cannot
// store), wrongLength (an octet value longer than 40), wrongValue (an integer
// that does not fit 32 bits: signed for INTEGER, unsigned for the others).
int32 checkEntry(int32 id, const void *val, int32 vlen, uint8 dataType);
// Writes row id's value from vlen content octets with tag dataType; an
// INTEGER keeps its sign. A write that checkEntry refuses sets errorStatus to
// badValue and errorIndex to index and returns -5, leaving the row unchanged.
int32 setEntry(int32 id, const void *val, int32 vlen, uint8 dataType, int32 index);

#endif
