#ifndef HOST_SETTINGS_H
#define HOST_SETTINGS_H

// The K6300_* settings of the host programs, read from the environment. One
// table names them all (with default and meaning, for --help), one parser per
// setting, and one rule: unset means the default; a variable that is set must
// hold a well-formed value (an empty value is malformed too), else the program
// says why on standard error and exits with status 2.
//
// Host-only; the firmware never includes this header. The parsers take plain
// text and never print or exit, so any front can reuse them; the readers
// below apply the rule.

#include <stddef.h>
#include <stdint.h>

#include "k6300_contract.h"

enum HostSettingId {
  HOSTSETTING_BIND,              // K6300_BIND
  HOSTSETTING_PORT_OFFSET,       // K6300_PORT_OFFSET
  HOSTSETTING_COMMUNITY,         // K6300_COMMUNITY
  HOSTSETTING_TCPSERVER_PASSES,  // K6300_TCPSERVER_PASSES
  HOSTSETTING_TRACE_LEDS,        // K6300_TRACE_LEDS
  HOSTSETTING_SYSNAME,           // K6300_SYSNAME
  HOSTSETTING_SYSLOCATION,       // K6300_SYSLOCATION
  HOSTSETTING_SYSCONTACT,        // K6300_SYSCONTACT
  HOSTSETTING_COUNT
};
#define HOSTSETTING_BIT(id) (1u << (id))

struct HostSettingInfo {
  const char *name;          // "K6300_BIND"
  const char *default_text;  // "127.0.0.1"
  const char *meaning;       // one sentence
};
const HostSettingInfo *hostsettings_info(HostSettingId id);

// The defaults and limits are the board contract's (contract/k6300.json).
#define HOSTSETTINGS_DEFAULT_BIND K6300_HOST_BIND
#define HOSTSETTINGS_DEFAULT_PORT_OFFSET K6300_HOST_PORT_OFFSET
#define HOSTSETTINGS_COMMUNITY_MAX K6300_AGENT_COMMUNITY_MAX
#define HOSTSETTINGS_TEXT_MAX K6300_AGENT_VALUE_MAX  // a system object's text: the agent's value field
#define HOSTSETTINGS_DEFAULT_PASSES ((unsigned long)K6300_HOST_TCPSERVER_PASSES)
#define HOSTSETTINGS_MOST_PASSES 1000000ul

// ---- parsers: true and the value, or false and *why, a phrase that completes
// "NAME must be ..." (e.g. "an IPv4 address of this host such as 127.0.0.1")
bool hostsettings_parse_bind(const char *text, uint32_t *addr_be, const char **why);
bool hostsettings_parse_port_offset(const char *text, uint16_t *offset, const char **why);
bool hostsettings_parse_community(const char *text, size_t *len, const char **why);
bool hostsettings_parse_passes(const char *text, unsigned long *passes, const char **why);
bool hostsettings_parse_flag(const char *text, bool *on, const char **why);
// A system object's text: 1 to HOSTSETTINGS_TEXT_MAX octets.
bool hostsettings_parse_text(const char *text, size_t *len, const char **why);

// True for an address in 127.0.0.0/8.
bool hostsettings_is_loopback(uint32_t addr_be);
// The warning for a socket bound where other hosts reach it, naming the risk.
void hostsettings_warn_exposed(uint32_t addr_be, unsigned host_port);

// ---- readers: the value in effect. Each reads its variable at its first
// call; unset gives the default, malformed ends the program (status 2).
uint32_t hostsettings_bind(void);  // network byte order
uint16_t hostsettings_port_offset(void);
// The community text, or null when unset (the firmware keeps its own).
const char *hostsettings_community(size_t *len);
unsigned long hostsettings_tcpserver_passes(void);
bool hostsettings_trace_leds(void);
// The text of K6300_SYSNAME, K6300_SYSLOCATION or K6300_SYSCONTACT, or null
// when unset (the firmware's own text stays).
const char *hostsettings_text(HostSettingId id, size_t *len);

// Reads every setting in the mask now, so a malformed one stops the program
// before it prints or binds anything.
void hostsettings_check(uint32_t mask);

// Tests: forget what was read, so the next reader call reads again.
void hostsettings_forget(void);

#endif
