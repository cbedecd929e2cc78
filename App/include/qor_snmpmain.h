#ifndef QOR_SNMPMAIN_H
#define QOR_SNMPMAIN_H

// SNMP version 1 agent on hardware socket 3, UDP port 161: receives a
// message into request_msg, builds the answer in place in response_msg and
// sends it back to the sender. Every request and response is dumped on the
// console.

#include "qor_snmpdefine.h"

// Community that every request must carry, compared octet for octet.
// Build-time default SNMP_COMMUNITY (the board contract's, "gantry"). A host
// program may replace it before snmpdaemon starts: copy up to
// SNMP_COMMUNITY_MAX octets into snmpCommunity and set snmpCommunityLen to
// their count.
#ifndef SNMP_COMMUNITY
#define SNMP_COMMUNITY K6300_AGENT_COMMUNITY
#endif
#define SNMP_COMMUNITY_MAX K6300_AGENT_COMMUNITY_MAX
extern uint8 snmpCommunity[SNMP_COMMUNITY_MAX];
extern int32 snmpCommunityLen;

// Agent state: the two message records and the error of the current message
// (errorIndex is the 0-based binding position; the answer carries it + 1).
extern messageStruct request_msg;
extern messageStruct response_msg;
extern uint8 errorStatus;
extern uint8 errorIndex;

// Opens the socket, initialises the object table, prints the banner, then
// calls snmpPoll for ever. Does not return.
int32 snmpdaemon(void);

// The start-up half of snmpdaemon (socket, table, banner).
void snmpStartup(void);
// One poll of the loop: when a datagram is pending, receive, dump, reset,
// parse, send if accepted, dump the response. Returns 1 when a datagram was
// handled (answered or dropped), 0 when nothing was pending.
int32 snmpPoll(void);

// Per-message reset: both cursors and the error globals to 0.
void resetMessage(void);
// Console dump: heading, then 16 octets a line as "\r\n  %04x : " + "%02x "
// per octet, then "\r\n".
void dumpMessage(const char *heading, const uint8 *buf, int32 count);

// BER field decoding (X.690 definite forms).
// Decodes the length field at msg; returns its size in octets and stores the
// length in *len, or -1 there for a length it cannot carry (indefinite form
// 0x80, more than four length octets, a value above 2^31 - 1).
int32 parseLength(const uint8 *msg, int32 *len);
// Decodes the element header at msg[index]; always returns 0. msg is the
// request buffer: no octet at or after request_msg.len is read, and a header
// that does not lie wholly, with its content, inside the received octets is
// marked TLV_BAD.
int32 parseTLV(const uint8 *msg, int32 index, tlvStructType *tlv);
// Writes size into the response's length field of the element at respStart,
// keeping the width of the request's field at reqStart.
void insertRespLen(int32 reqStart, int32 respStart, int32 size);

// Message parsers: -1 rejects the message (nothing is sent); otherwise
// parseSNMPMessage returns 0 and the others the octets written for their
// elements. A response that would not fit the buffer is answered in the
// request's own form: a GetResponse with every binding echoed, exact lengths,
// error-status tooBig and error-index 0; a request that does not decode to its
// end is dropped whatever its size.
int32 parseSNMPMessage(void);
int32 parseVersion(void);
int32 parseCommunity(void);
int32 parseRequest(void);
int32 parseSequenceOf(int32 reqType);
int32 parseSequence(int32 reqType, int32 index);
int32 parseVarBind(int32 reqType, int32 index);

#endif
