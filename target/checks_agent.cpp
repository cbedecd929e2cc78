// The agent on the target: the shared request/response vectors answered byte
// for byte through the chip stand-in, one snmpPoll per datagram, with the
// answer going back to the sender; the console dumps as newlib prints them;
// an oversized datagram kept inside the request buffer; and the stack depth
// of the message path measured by painting.

#include <string.h>

#include "check.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "qor_snmpmain.h"
#include "snmp_vectors.h"
#include "stack_probe.h"
#include "target_console.h"
#include "standin.h"

namespace {

const uint8 sys_uptime[8] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00};

const snmpVectorType *g_vector;
uint32 g_deepest_parse, g_deepest_poll;
const char *g_deepest_parse_name = "";

void poll_once(void) { snmpPoll(); }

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

void check_vectors(void) {
  // The vectors' condition: sysUpTime frozen at a fixed value.
  const int32 uptime_row = findEntry(sys_uptime, sizeof sys_uptime);
  CHECK(uptime_row >= 0);
  if (uptime_row < 0) return;
  dataEntryType saved_uptime = snmpData[uptime_row];
  snmpData[uptime_row].getfunction = nullptr;
  snmpData[uptime_row].u.intval = SNMP_VECTOR_UPTIME;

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
    CHECK(strncmp(tgt_console_text(), "\r\nRequest: ", 11) == 0);
    if (v.respLen == 0) {
      CHECK_EQ(standin_sent_count(), 0u);
    } else {
      CHECK_EQ(standin_sent_count(), 1u);
      const StandinSent *sent = standin_last_sent();
      if (sent) {
        CHECK_BYTES(sent->data, sent->len, v.resp, v.respLen);
        CHECK(sent->s == 3 && memcmp(sent->addr, sender, 4) == 0 && sent->port == sender_port);
      }
    }
    if ((size_t)check_failures() != failures) tgt_say("     in vector %s\n", v.name);
  }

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
  tgt_console_clear();
  tgt_console_capture(true);
  request_msg.len = 99;
  CHECK_EQ(snmpPoll(), 0);
  tgt_console_capture(false);
  CHECK_EQ(request_msg.len, 0);
  CHECK_EQ(tgt_console_len(), 0u);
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

// A datagram longer than the request buffer: the receive stays inside it.
void check_oversized(void) {
  static uint8 big[1400];
  memcpy(big, snmpVectors[0].req, snmpVectors[0].reqLen);
  const uint8 sender[4] = {10, 0, 0, 2};
  standin_sent_clear();
  standin_offer(3, big, sizeof big, sender, 161);
  tgt_console_clear();
  tgt_console_capture(true);
  snmpPoll();
  tgt_console_capture(false);
  CHECK(standin_receive_limits().largest <= sizeof request_msg.buffer);
  CHECK(request_msg.len <= (int32)sizeof request_msg.buffer);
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
  check_oversized();
  if (g_deepest_parse == 0) return;  // a platform that does not measure its stack
  tgt_say("target: stack of the message path (parseSNMPMessage) %lu bytes, deepest in %s\n",
          (unsigned long)g_deepest_parse, g_deepest_parse_name);
  tgt_say("target: stack of one agent poll with its console dumps (snmpPoll) %lu bytes\n",
          (unsigned long)g_deepest_poll);
}
