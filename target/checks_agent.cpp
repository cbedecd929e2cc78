// The agent: the shared request/response vectors answered byte for byte
// through the chip stand-in, one snmpPoll per datagram, with the answer going
// back to the sender and both dumped on the console; the dump's format;
// rejected and oversized datagrams; the start-up; a community replaced at run
// time; and, on the Cortex-M3, the stack depth of the message path measured
// by painting.

#include <stdio.h>
#include <string.h>

#include "board.h"
#include "check.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "qor_snmpmain.h"
#include "snmp_vectors.h"
#include "stack_probe.h"
#include "standin.h"
#include "target_console.h"

namespace {

const uint8 sys_uptime[8] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00};

const snmpVectorType *g_vector;
uint32 g_deepest_parse, g_deepest_poll;
const char *g_deepest_parse_name = "";

void poll_once(void) { snmpPoll(); }

// The dump as one formatted print per octet would write it, appended to out.
struct Dump {
  char s[TGT_CONSOLE_CAPACITY];
  size_t n = 0;
  void add(const char *heading, const uint8 *b, size_t len) {
    n += (size_t)snprintf(s + n, sizeof s - n, "%s", heading);
    for (size_t i = 0; i < len && n < sizeof s; i++) {
      if (i % 16 == 0) n += (size_t)snprintf(s + n, sizeof s - n, "\r\n  %04x : ", (unsigned)i);
      n += (size_t)snprintf(s + n, sizeof s - n, "%02x ", b[i]);
    }
    if (n < sizeof s) n += (size_t)snprintf(s + n, sizeof s - n, "\r\n");
  }
};

// One reference dump at a time; RAM is short on the board.
Dump g_want;

const snmpVectorType *find_vector(const char *name) {
  for (size_t i = 0; i < SNMP_VECTOR_COUNT; i++)
    if (strcmp(snmpVectors[i].name, name) == 0) return &snmpVectors[i];
  CHECK(!"no such vector");
  return &snmpVectors[0];
}

// One poll of a datagram from 127.0.0.9:port, its console captured.
int32 poll_datagram(const uint8 *data, uint16 len, uint16 port) {
  static const uint8 peer[4] = {127, 0, 0, 9};
  CHECK(standin_offer(3, data, len, peer, port));
  tgt_console_clear();
  tgt_console_capture(true);
  const int32 handled = snmpPoll();
  tgt_console_capture(false);
  return handled;
}

bool sent_is(size_t i, const uint8 *data, size_t len) {
  const StandinSent *s = standin_sent_at(i);
  return s && s->s == 3 && s->len == len && memcmp(s->data, data, len) == 0;
}

// What snmpPoll does around the parser, without the driver and the dumps.
void parse_current(void) {
  memcpy(request_msg.buffer, g_vector->req, g_vector->reqLen);
  request_msg.len = (int32)g_vector->reqLen;
  resetMessage();
  parseSNMPMessage();
}

void check_startup(void) {
  tgt_console_clear();
  tgt_console_capture(true);
  snmpStartup();
  tgt_console_capture(false);
  CHECK_EQ(standin_socket_calls(), 1u);
  const StandinSocketCall call = standin_last_socket_call();
  CHECK(call.s == 3 && call.protocol == 2 && call.port == 161 && call.flag == 0);
  CHECK_TEXT(tgt_console_text(), "\r\nStarted Qorvane SNMP Agent Demo Program... ");
}

// snmpStartup runs initTable: the LED control row is 0 again.
void check_startup_inits_table(void) {
  const int32 row = findEntry(snmpData[maxData - 1].oid, snmpData[maxData - 1].oidlen);
  snmpData[row].u.intval = 7;
  tgt_console_clear();
  tgt_console_capture(true);
  snmpStartup();
  tgt_console_capture(false);
  CHECK_EQ(snmpData[row].u.intval, 0u);
}

void check_vectors(void) {
  // The vectors' condition: sysUpTime frozen at a fixed value.
  const int32 uptime_row = findEntry(sys_uptime, sizeof sys_uptime);
  CHECK(uptime_row >= 0);
  if (uptime_row < 0) return;
  dataEntryType saved_uptime = snmpData[uptime_row];
  snmpData[uptime_row].getfunction = nullptr;
  snmpData[uptime_row].u.intval = SNMP_VECTOR_UPTIME;

  standin_board_reset();
  for (size_t i = 0; i < SNMP_VECTOR_COUNT; i++) {
    const snmpVectorType &v = snmpVectors[i];
    const uint8 sender[4] = {192, 168, 0, (uint8)(3 + i)};
    const uint16 sender_port = (uint16)(40000 + i);
    standin_sent_clear();
    standin_offer(3, v.req, (uint16)v.reqLen, sender, sender_port);
    tgt_console_clear();
    tgt_console_capture(true);
    const uint32 depth = stack_used(poll_once);
    tgt_console_capture(false);
    if (depth > g_deepest_poll) g_deepest_poll = depth;

    const size_t failures = (size_t)check_failures();
    CHECK(!standin_pending(3));
    CHECK_EQ(standin_receive_limits().last, v.reqLen);  // the whole datagram asked for
    CHECK(strncmp(tgt_console_text(), "\r\nRequest: ", 11) == 0);
    // The accepted Sets of the LED control switch LED 3 on, negative values
    // too; the refused ones leave it as it was (on, from set_led_on).
    if (strncmp(v.name, "set_", 4) == 0 || strncmp(v.name, "reject_set", 10) == 0) CHECK_EQ(standin_led(3), 1);
    if (strcmp(v.name, "set_led_on") == 0) CHECK_EQ(qorvaneLedStatus, 1);
    if (strcmp(v.name, "set_led_minus_one") == 0) CHECK_EQ(qorvaneLedStatus, -1);
    if (v.respLen == 0) {
      CHECK_EQ(standin_sent_count(), 0u);
    } else {
      CHECK_EQ(standin_sent_count(), 1u);
      const StandinSent *sent = standin_last_sent();
      if (sent) {
        CHECK_BYTES(sent->data, sent->len, v.resp, v.respLen);
        CHECK(sent->s == 3 && memcmp(sent->addr, sender, 4) == 0 && sent->port == sender_port);
      }
      // Both messages are dumped, each as it went.
      Dump &want = g_want;
      want.n = 0;
      want.add("\r\nRequest: ", v.req, v.reqLen);
      want.add("\r\nResponse: ", v.resp, v.respLen);
      CHECK_TEXT(tgt_console_text(), want.s);
    }
    if ((size_t)check_failures() != failures) tgt_say("     in vector %s\n", v.name);
  }

  // Only the accepted Sets of the LED control touched the LED: set_led_on,
  // set_led_minus_one, set_led_min, set_led_sign_extended.
  CHECK_EQ(standin_led_writes(3), 4u);

  // The message path alone, over every vector once more (answers are not
  // looked at here: the Set vectors have already changed the table).
  for (size_t i = 0; i < SNMP_VECTOR_COUNT; i++) {
    g_vector = &snmpVectors[i];
    const uint32 depth = stack_used(parse_current);
    if (depth > g_deepest_parse) {
      g_deepest_parse = depth;
      g_deepest_parse_name = g_vector->name;
    }
  }
  snmpData[uptime_row] = saved_uptime;
}

void check_idle_poll(void) {
  standin_sent_clear();
  tgt_console_clear();
  tgt_console_capture(true);
  request_msg.len = 99;
  CHECK_EQ(snmpPoll(), 0);
  tgt_console_capture(false);
  CHECK_EQ(request_msg.len, 0);
  CHECK_EQ(tgt_console_len(), 0u);
  CHECK_EQ(standin_sent_count(), 0u);
}

// The dump's format against one print per octet, at the line breaks and the
// full buffer.
void check_dump_format(void) {
  static uint8 b[SNMP_MSG_SIZE];
  for (size_t i = 0; i < sizeof b; i++) b[i] = (uint8)(i * 7 + 0xA0);
  static const size_t sizes[] = {0, 1, 15, 16, 17, 161, 1024, 1025};
  for (size_t n : sizes) {
    Dump &want = g_want;
    want.n = 0;
    want.add("\r\nRequest: ", b, n);
    tgt_console_clear();
    tgt_console_capture(true);
    dumpMessage("\r\nRequest: ", b, (int32)n);
    tgt_console_capture(false);
    CHECK_TEXT(tgt_console_text(), want.s);
  }
  tgt_console_clear();
  tgt_console_capture(true);
  dumpMessage("\r\nRequest: ", b, 2);
  tgt_console_capture(false);
  CHECK_TEXT(tgt_console_text(), "\r\nRequest: \r\n  0000 : a0 a7 \r\n");
}

// A message refused after its header was copied dumps what was built; an
// error of one request does not reach the next.
void check_rejected(void) {
  standin_sent_clear();
  const snmpVectorType *v = find_vector("reject_version_2c");
  CHECK_EQ(poll_datagram(v->req, (uint16)v->reqLen, 1), 1);
  Dump &want = g_want;
  want.n = 0;
  want.add("\r\nRequest: ", v->req, v->reqLen);
  want.add("\r\nResponse: ", v->req, 2);  // the message header, copied before the version was refused
  CHECK_TEXT(tgt_console_text(), want.s);
  CHECK_EQ(standin_sent_count(), 0u);

  const snmpVectorType *missing = find_vector("get_two_missing"), *descr = find_vector("get_sysDescr");
  poll_datagram(missing->req, (uint16)missing->reqLen, 1);
  poll_datagram(descr->req, (uint16)descr->reqLen, 2);
  CHECK_EQ(standin_sent_count(), 2u);
  CHECK(sent_is(0, missing->resp, missing->respLen));
  CHECK(sent_is(1, descr->resp, descr->respLen));
  CHECK_EQ(errorStatus, 0);
}

// The community is a variable: a new one answers, the old one no longer.
void check_community(void) {
  uint8 saved[SNMP_COMMUNITY_MAX];
  memcpy(saved, snmpCommunity, sizeof saved);
  const int32 saved_len = snmpCommunityLen;
  const snmpVectorType *v = find_vector("get_sysDescr");
  static uint8 pub[64];
  memcpy(pub, v->req, v->reqLen);
  memcpy(&pub[7], "public", 6);  // in place of "gantry"
  memcpy(snmpCommunity, "public", 6);
  snmpCommunityLen = 6;
  standin_sent_clear();
  poll_datagram(v->req, (uint16)v->reqLen, 1);
  CHECK_EQ(standin_sent_count(), 0u);
  poll_datagram(pub, (uint16)v->reqLen, 1);
  CHECK_EQ(standin_sent_count(), 1u);
  const StandinSent *s = standin_sent_at(0);
  CHECK(s && memcmp(&s->data[7], "public", 6) == 0);
  memcpy(snmpCommunity, saved, sizeof saved);
  snmpCommunityLen = saved_len;
}

// Rejected at its first octet: the request dumps over two lines, the response
// dump is empty, nothing is sent.
void check_dump(void) {
  static const uint8 not_a_message[17] = {0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8 sender[4] = {10, 0, 0, 1};
  standin_sent_clear();
  standin_offer(3, not_a_message, sizeof not_a_message, sender, 161);
  tgt_console_clear();
  tgt_console_capture(true);
  CHECK_EQ(snmpPoll(), 1);
  tgt_console_capture(false);
  CHECK_TEXT(tgt_console_text(),
             "\r\nRequest: \r\n  0000 : 04 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\n  0010 : 10 \r\n"
             "\r\nResponse: \r\n");
  CHECK_EQ(standin_sent_count(), 0u);
}

// A datagram longer than the request buffer is dropped unparsed, though the
// part that fits would parse; the receive stays inside the buffer. One of
// exactly the buffer's size is not cut: parsed, refused, dumped.
void check_oversized(void) {
  static uint8 big[2000];
  const snmpVectorType *v = find_vector("get_sysDescr");
  memset(big, 0, sizeof big);
  memcpy(big, v->req, v->reqLen);
  standin_sent_clear();
  CHECK_EQ(poll_datagram(big, sizeof big, 1), 1);
  CHECK_EQ(standin_receive_limits().last, SNMP_MSG_SIZE);
  CHECK(standin_receive_limits().largest <= sizeof request_msg.buffer);
  CHECK_EQ(request_msg.len, 0);
  CHECK_EQ(tgt_console_len(), 0u);

  CHECK_EQ(poll_datagram(big, SNMP_MSG_SIZE, 1), 1);
  CHECK_EQ(request_msg.len, SNMP_MSG_SIZE);
  CHECK(strstr(tgt_console_text(), "\r\n  0400 : 00 \r\n\r\nResponse: ") != nullptr);
  CHECK_EQ(standin_sent_count(), 0u);
}

}  // namespace

void checks_agent(void) {
  standin_reset_registers();
  standin_queue_clear();
  standin_board_reset();
  tgt_set_seconds(0);
  check_startup();
  check_idle_poll();
  check_vectors();
  check_dump();
  check_dump_format();
  check_rejected();
  check_community();
  check_oversized();
  check_startup_inits_table();
  if (g_deepest_parse == 0) return;  // a platform that does not measure its stack
  tgt_say("target: stack of the message path (parseSNMPMessage) %lu bytes, deepest in %s\n",
          (unsigned long)g_deepest_parse, g_deepest_parse_name);
  tgt_say("target: stack of one agent poll with its console dumps (snmpPoll) %lu bytes\n",
          (unsigned long)g_deepest_poll);
}
