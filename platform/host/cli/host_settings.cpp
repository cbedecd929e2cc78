// The K6300_* settings: table, parsers and the one rule for reading them.

#include "host_settings.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "host_program.h"

namespace {

// The contract's numbers as text, for the help table.
#define TEXT_OF(x) TEXT_OF_(x)
// The second macro is needed because # does not expand its operand: TEXT_OF expands the constant
// first, so the help shows its number and not the macro's name.
#define TEXT_OF_(x) #x
#define VALUE_OCTETS "1 to " TEXT_OF(K6300_AGENT_VALUE_MAX) " octets"

// Indexed by HostSettingId, so the rows must stand in the order of that enum; a swapped row would
// make read_setting look up another setting's variable.
const HostSettingInfo kSettings[HOSTSETTING_COUNT] = {
    {"K6300_BIND", HOSTSETTINGS_DEFAULT_BIND,
     "IPv4 address of this host for the board's UDP and TCP sockets; 0.0.0.0 is\n"
     "every address, and any outside 127.0.0.0/8 is reachable from other hosts"},
    {"K6300_PORT_OFFSET", TEXT_OF(K6300_HOST_PORT_OFFSET),
     "0..65535, added to each hardware port: host port " TEXT_OF(
         K6300_AGENT_PORT) " + offset for the\n"
                           "agent, " TEXT_OF(K6300_WEB_PORT) " + offset for the web server"},
    {"K6300_COMMUNITY", "the firmware's own",
     "the SNMP community the agent answers, 1 to " TEXT_OF(K6300_AGENT_COMMUNITY_MAX) " octets"},
    {"K6300_TCPSERVER_PASSES", TEXT_OF(K6300_HOST_TCPSERVER_PASSES),
     "accept passes of the sample TCP server before it stops, 1..1000000"},
    {"K6300_TRACE_LEDS", TEXT_OF(K6300_HOST_TRACE_LEDS), "1: each LED change as a line on standard error; 0: none"},
    {"K6300_SYSNAME", "the firmware's own", "sysName from start-up on, " VALUE_OCTETS},
    {"K6300_SYSLOCATION", "the firmware's own", "sysLocation from start-up on, " VALUE_OCTETS},
    {"K6300_SYSCONTACT", "the firmware's own", "sysContact from start-up on, " VALUE_OCTETS},
};

// What each reader found: read once, then kept.
struct Read {
  // Set by a getter before it parses. That is enough, as a malformed value ends the program and no
  // half-read record is ever returned.
  bool done;
  // In network byte order, as hostsettings_parse_bind stores it.
  uint32_t bind;
  uint16_t offset;
  // Points at the text getenv returned, not at a copy, and is null when the variable is unset.
  const char *community;  // also the text of K6300_SYSNAME and the like
  size_t community_len;
  unsigned long passes;
  bool trace;
};
// Static storage starts zeroed: nothing read, null texts, flag off.
Read g_read[HOSTSETTING_COUNT];

// Whole decimal number lo..hi, digits only.
bool parse_whole(const char *text, unsigned long lo, unsigned long hi, unsigned long *value) {
  // Without this test an empty text would pass as 0 wherever lo is 0.
  if (*text == '\0') return false;
  unsigned long v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (unsigned long)(*p - '0');
    // Testing after each digit keeps v at or below hi before the next multiplication, so a long
    // text cannot overflow. With hi 65535, "65536" goes 6, 65, 655, 6553, 65536 and is refused at
    // the last digit. Leading zeros are accepted: "007" is 7.
    if (v > hi) return false;
  }
  if (v < lo) return false;
  *value = v;
  return true;
}

// The variable's text, or null when unset; a malformed value ends the program.
template <typename Parse>
const char *read_setting(HostSettingId id, Parse parse) {
  // parse takes the text and a place for the reason. It stores its result through what it
  // captured, and when it returns false it must have set a phrase that completes "must be ...".
  const char *name = kSettings[id].name;
  const char *text = getenv(name);
  // parse is not called for an unset variable, so whatever default the caller stored beforehand
  // stays in place.
  if (!text) return nullptr;
  const char *why = "";
  if (parse(text, &why)) return text;
  // An empty value gets its own wording, since a pair of empty quotes says little and unsetting
  // the variable is the likely remedy. Neither call to hostprog_fail returns.
  if (*text == '\0')
    hostprog_fail(HOSTPROG_EXIT_USAGE, "%s must be %s, not empty (unset it for the default: %s)", name, why,
                  kSettings[id].default_text);
  hostprog_fail(HOSTPROG_EXIT_USAGE, "%s must be %s, not \"%s\"", name, why, text);
}

}  // namespace

// An id past the table gives null, which a caller that does not bound its ids has to check.
const HostSettingInfo *hostsettings_info(HostSettingId id) { return id < HOSTSETTING_COUNT ? &kSettings[id] : nullptr; }

// On success the address is stored in network byte order; on failure addr_be is left alone and why
// says what is expected.
bool hostsettings_parse_bind(const char *text, uint32_t *addr_be, const char **why) {
  struct in_addr a;
  // inet_pton takes only four dotted decimal parts, so host names and short forms such as "127.1"
  // are refused.
  if (inet_pton(AF_INET, text, &a) != 1) {
    *why = "an IPv4 address such as 127.0.0.1";
    return false;
  }
  // Host order puts the first octet in the top bits, which the range tests below rely on.
  const uint32_t host = ntohl(a.s_addr);
  if (host == 0xFFFFFFFFu) {
    *why = "a unicast address of this host (on the broadcast address the board hears nothing)";
    return false;
  }
  if ((host >> 28) == 0xE) {
    *why = "a unicast address of this host (on a multicast group the board hears nothing)";
    return false;
  }
  *addr_be = a.s_addr;
  return true;
}

bool hostsettings_parse_port_offset(const char *text, uint16_t *offset, const char **why) {
  unsigned long v;
  if (!parse_whole(text, 0, 65535, &v)) {
    *why = "a whole number from 0 to 65535";
    return false;
  }
  *offset = (uint16_t)v;
  return true;
}

bool hostsettings_parse_community(const char *text, size_t *len, const char **why) {
  const size_t n = strlen(text);
  // The length counts octets, not characters, so a UTF-8 letter outside ASCII uses up more than
  // one.
  if (n < 1 || n > HOSTSETTINGS_COMMUNITY_MAX) {
    *why = "1 to " TEXT_OF(K6300_AGENT_COMMUNITY_MAX) " octets long";
    return false;
  }
  *len = n;
  return true;
}

bool hostsettings_parse_text(const char *text, size_t *len, const char **why) {
  const size_t n = strlen(text);
  // The message below spells the limit as a number, so the two have to change together.
  if (n < 1 || n > HOSTSETTINGS_TEXT_MAX) {
    *why = "1 to 40 octets long";
    return false;
  }
  *len = n;
  return true;
}

bool hostsettings_parse_passes(const char *text, unsigned long *passes, const char **why) {
  if (!parse_whole(text, 1, HOSTSETTINGS_MOST_PASSES, passes)) {
    *why = "a whole number from 1 to 1000000";
    return false;
  }
  return true;
}

bool hostsettings_parse_flag(const char *text, bool *on, const char **why) {
  // The whole text is compared, so "01", "true" or "1 " is refused rather than read as on.
  if (strcmp(text, "0") == 0 || strcmp(text, "1") == 0) {
    *on = text[0] == '1';
    return true;
  }
  *why = "1 (on) or 0 (off)";
  return false;
}

bool hostsettings_is_loopback(uint32_t addr_be) { return (ntohl(addr_be) >> 24) == 127; }

void hostsettings_warn_exposed(uint32_t addr_be, unsigned host_port) {
  if (hostsettings_is_loopback(addr_be)) return;
  char where[INET_ADDRSTRLEN];
  struct in_addr a;
  a.s_addr = addr_be;
  inet_ntop(AF_INET, &a, where, sizeof where);
  hostprog_warning(
      "UDP %s:%u is reachable from other hosts (K6300_BIND): they can read and write the board "
      "with its community, and a spoofed request makes it send a larger answer to a third host; "
      "right inside a container or network namespace of its own (there 0.0.0.0 is what makes it "
      "reachable at all), otherwise use 127.0.0.1 unless the network is trusted",
      where, host_port);
}

uint32_t hostsettings_bind(void) {
  Read &r = g_read[HOSTSETTING_BIND];
  if (!r.done) {
    r.done = true;
    const char *text = read_setting(
        HOSTSETTING_BIND, [&](const char *t, const char **why) { return hostsettings_parse_bind(t, &r.bind, why); });
    const char *unused;
    // The default passes through the same parser, so r.bind is in network order either way. The
    // result is not checked, so the default must be an address the parser accepts.
    if (!text) hostsettings_parse_bind(HOSTSETTINGS_DEFAULT_BIND, &r.bind, &unused);
  }
  return r.bind;
}

uint16_t hostsettings_port_offset(void) {
  Read &r = g_read[HOSTSETTING_PORT_OFFSET];
  if (!r.done) {
    r.done = true;
    // Stored first, because read_setting leaves the field untouched when the variable is unset.
    r.offset = HOSTSETTINGS_DEFAULT_PORT_OFFSET;
    read_setting(HOSTSETTING_PORT_OFFSET,
                 [&](const char *t, const char **why) { return hostsettings_parse_port_offset(t, &r.offset, why); });
  }
  return r.offset;
}

const char *hostsettings_community(size_t *len) {
  Read &r = g_read[HOSTSETTING_COMMUNITY];
  if (!r.done) {
    r.done = true;
    r.community = read_setting(HOSTSETTING_COMMUNITY, [&](const char *t, const char **why) {
      return hostsettings_parse_community(t, &r.community_len, why);
    });
  }
  // len may be null. An unset variable gives a null pointer and length 0, which leaves the choice
  // of a default to the caller.
  if (len) *len = r.community ? r.community_len : 0;
  return r.community;
}

unsigned long hostsettings_tcpserver_passes(void) {
  Read &r = g_read[HOSTSETTING_TCPSERVER_PASSES];
  if (!r.done) {
    r.done = true;
    r.passes = HOSTSETTINGS_DEFAULT_PASSES;
    read_setting(HOSTSETTING_TCPSERVER_PASSES,
                 [&](const char *t, const char **why) { return hostsettings_parse_passes(t, &r.passes, why); });
  }
  return r.passes;
}

bool hostsettings_trace_leds(void) {
  Read &r = g_read[HOSTSETTING_TRACE_LEDS];
  if (!r.done) {
    r.done = true;
    // Unset leaves the flag as the zeroed record has it, off.
    read_setting(HOSTSETTING_TRACE_LEDS,
                 [&](const char *t, const char **why) { return hostsettings_parse_flag(t, &r.trace, why); });
  }
  return r.trace;
}

// Serves the settings that are plain text, each in its own record. The id is not checked: passing
// HOSTSETTING_BIND, say, would apply the text rule and mark that record as read, and
// hostsettings_bind would then return 0.
const char *hostsettings_text(HostSettingId id, size_t *len) {
  Read &r = g_read[id];
  if (!r.done) {
    r.done = true;
    r.community = read_setting(
        id, [&](const char *t, const char **why) { return hostsettings_parse_text(t, &r.community_len, why); });
  }
  if (len) *len = r.community ? r.community_len : 0;
  return r.community;
}

// Calls the getter of each setting in the mask and ignores the values, so a malformed one ends the
// program here and not at its first use. Later calls return what was kept. The first malformed
// setting in this order is the one reported.
void hostsettings_check(uint32_t mask) {
  if (mask & HOSTSETTING_BIT(HOSTSETTING_BIND)) hostsettings_bind();
  if (mask & HOSTSETTING_BIT(HOSTSETTING_PORT_OFFSET)) hostsettings_port_offset();
  if (mask & HOSTSETTING_BIT(HOSTSETTING_COMMUNITY)) hostsettings_community(nullptr);
  if (mask & HOSTSETTING_BIT(HOSTSETTING_TCPSERVER_PASSES)) hostsettings_tcpserver_passes();
  if (mask & HOSTSETTING_BIT(HOSTSETTING_TRACE_LEDS)) hostsettings_trace_leds();
  const HostSettingId texts[] = {HOSTSETTING_SYSNAME, HOSTSETTING_SYSLOCATION, HOSTSETTING_SYSCONTACT};
  for (HostSettingId id : texts)
    if (mask & HOSTSETTING_BIT(id)) hostsettings_text(id, nullptr);
}

// Clears every record, so the next call of a getter reads the environment again; until then, a
// changed variable has no effect on a setting already read.
void hostsettings_forget(void) {
  for (Read &r : g_read) r = Read{};
}
