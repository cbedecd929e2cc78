#ifndef QOR_SNMPDEFINE_H
#define QOR_SNMPDEFINE_H

// SNMP definitions and record types shared by the agent engine
// (qor_snmpmain) and the object table (qor_snmplib, mibsample).

#include "Types.h"
#include "k6300_contract.h"

// Size of each message buffer: one octet more than 1 KiB.
#define SNMP_MSG_SIZE 1025

// Hardware socket, socket mode and local port of the agent.
#define SNMP_SOCKET 3
#define SNMP_SOCKET_MODE 2
#define SNMP_PORT K6300_AGENT_PORT

// BER tags (X.690; application tags of RFC 1155 / RFC 1157).
#define SNMP_INTEGER 0x02
#define SNMP_OCTETSTRING 0x04
#define SNMP_NULL 0x05
#define SNMP_OID 0x06
#define SNMP_SEQUENCE 0x30
#define SNMP_IPADDRESS 0x40
#define SNMP_COUNTER 0x41
#define SNMP_GAUGE 0x42
#define SNMP_TIMETICKS 0x43
#define SNMP_OPAQUE 0x44
#define SNMP_GETREQUEST 0xA0
#define SNMP_GETNEXTREQUEST 0xA1
#define SNMP_GETRESPONSE 0xA2
#define SNMP_SETREQUEST 0xA3
#define SNMP_GETBULKREQUEST 0xA5  // SNMPv2c (RFC 3416)

// SNMPv2 exceptions in place of a value (RFC 3416).
#define SNMP_NOSUCHOBJECT 0x80
#define SNMP_NOSUCHINSTANCE 0x81
#define SNMP_ENDOFMIBVIEW 0x82

// error-status values (RFC 1157).
#define SNMP_NOERROR 0
#define SNMP_TOOBIG 1
#define SNMP_NOSUCHNAME 2
#define SNMP_BADVALUE 3
// SNMPv2 error-status values of a Set (RFC 3416).
#define SNMP_WRONGTYPE 7
#define SNMP_WRONGLENGTH 8
#define SNMP_WRONGVALUE 10
#define SNMP_NOTWRITABLE 17

// SNMP_V2C=1 builds the agent that answers SNMPv2c as well (version field 1:
// GetBulkRequest, the v2 exceptions and Set error-status values); by default
// the agent answers SNMPv1 only.
#ifndef SNMP_V2C
#define SNMP_V2C 0
#endif

// Sizes of an object table row.
#define SNMP_OID_MAX 12
#define SNMP_VALUE_MAX K6300_AGENT_VALUE_MAX

// One message: the request as received or the response as built.
typedef struct {
  uint8 buffer[SNMP_MSG_SIZE];
  int32 len;    // request: octets received (0 while nothing is pending)
  int32 index;  // cursor; response: octets written so far
} messageStruct;

// One decoded BER element header. parseTLV marks a header it cannot accept
// (cut short by the end of the received octets, indefinite length, more than
// four length octets, content past the end) with nstart = -1: see TLV_BAD.
typedef struct {
  int32 start;   // position of the tag octet
  int32 len;     // content length stated by the length field
  int32 vstart;  // position of the first content octet
  int32 nstart;  // where decoding goes on: vstart for 0x30/0xA0/0xA1/0xA3, else vstart + len
} tlvStructType;

#define TLV_BAD(t) ((t).nstart < 0)

// One managed object. OIDs are kept as their BER content octets.
typedef struct {
  uint8 oidlen;
  uint8 oid[SNMP_OID_MAX];
  uint8 dataType;  // BER tag of the value
  uint8 dataLen;   // value octets (OCTET STRING, OBJECT IDENTIFIER)
  union {
    uint8 octetstring[SNMP_VALUE_MAX];
    uint32 intval;
  } u;
  void (*getfunction)(void *, uint8 *);  // refreshes u and dataLen before a read
  void (*setfunction)(int32);            // acts on a newly written integer
} dataEntryType;

#endif
