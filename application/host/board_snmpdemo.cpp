// UserSnmpDemo, the SNMP build's application, as a host stand-in: it runs the
// SNMP agent, which does not return.
//
// Host setting K6300_COMMUNITY (host_settings.h), when set, replaces the
// agent's built-in community; K6300_SYSNAME, K6300_SYSLOCATION and
// K6300_SYSCONTACT replace those objects' texts before the first request, by
// the table's own write operation, as a Set of each would. Once the agent's socket listens, one line on
// standard error says where, so an operator or a script knows the board is
// ready; the console on standard output stays the firmware's alone.

#include <stdio.h>
#include <string.h>

#include <arpa/inet.h>

#include "board.h"
#include "host_board.h"
#include "host_program.h"
#include "host_settings.h"
#include "k6300_host_net.h"
#include "qor_snmplib.h"
#include "qor_snmpmain.h"

static_assert(HOSTSETTINGS_COMMUNITY_MAX <= SNMP_COMMUNITY_MAX, "K6300_COMMUNITY must fit the agent's buffer");
static_assert(HOSTSETTINGS_TEXT_MAX <= SNMP_VALUE_MAX, "K6300_SYSNAME and the like must fit a value field");

namespace {

bool g_community_set;

void apply_community() {
  size_t n = 0;
  const char *community = hostsettings_community(&n);
  if (!community) return;
  memcpy(snmpCommunity, community, n);
  snmpCommunityLen = (int32)n;
  g_community_set = true;
}

// The system group's objects the settings name: 1.3.6.1.2.1.1.N.0 as BER
// content octets.
void apply_identity() {
  const struct {
    HostSettingId id;
    uint8 arc;
  } texts[] = {{HOSTSETTING_SYSCONTACT, 4}, {HOSTSETTING_SYSNAME, 5}, {HOSTSETTING_SYSLOCATION, 6}};
  for (const auto &t : texts) {
    size_t n = 0;
    const char *text = hostsettings_text(t.id, &n);
    if (!text) continue;
    const uint8 oid[8] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, t.arc, 0x00};
    const int32 row = findEntry(oid, (int32)sizeof oid);
    if (row < 0 || setEntry(row, text, (int32)n, SNMP_OCTETSTRING, 0) != 0)
      hostprog_fail(HOSTPROG_EXIT_FAILURE, "%s: the firmware's table refused the text", hostsettings_info(t.id)->name);
  }
  errorStatus = 0;
  errorIndex = 0;
}

void said_listening(uint8, uint16 hw_port, uint32 addr_be, uint16 host_port) {
  char where[INET_ADDRSTRLEN];
  struct in_addr a;
  a.s_addr = addr_be;
  inet_ntop(AF_INET, &a, where, sizeof where);
  hostprog_note("listening on udp %s:%u (hardware port %u), community from %s", where, host_port, hw_port,
                g_community_set ? "K6300_COMMUNITY" : "the firmware (built in)");
  hostsettings_warn_exposed(addr_be, host_port);
}

}  // namespace

void UserSnmpDemo(void) {
  hostboard_handover("UserSnmpDemo");
  apply_community();
  apply_identity();
  k6300host_set_listen_hook(said_listening);
  snmpdaemon();
}
