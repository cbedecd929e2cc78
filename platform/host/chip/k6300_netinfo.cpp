// Host side of the simulated K6300's UDP transport: the host settings of its
// sockets (bind address, port offset), the host descriptors behind the eight
// hardware sockets, and what a chip reset does to them. The chip itself
// (registers, network parameters, reset and initialisation) is the shared
// stand-in's, platform/standin; the data path is k6300_udp.cpp.

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host_settings.h"
#include "k6300_host_net.h"
#include "standin.h"

namespace {

bool g_configured;
bool g_offset_forced;
bool g_bind_forced;
uint16 g_port_offset = K6300_DEFAULT_PORT_OFFSET;
uint32 g_bind_addr;  // network byte order; set by configure()

int g_fd[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
K6300ListenHook g_listen_hook;

bool parse_ipv4(const char *text, uint32 *addr) {
  const char *why;
  uint32_t a;
  if (!hostsettings_parse_bind(text, &a, &why)) return false;
  *addr = a;
  return true;
}

// The settings are the host programs' (host_settings.h): a malformed one ends
// the program with status 2 before it prints or binds anything.
void configure() {
  if (g_configured) return;
  g_configured = true;
  if (!g_bind_forced) g_bind_addr = hostsettings_bind();
  if (!g_offset_forced) g_port_offset = hostsettings_port_offset();
}

}  // namespace

// --- transport reset -------------------------------------------------------

// Reset_K6300 (the stand-in's) calls this first. The chip takes its host
// settings at its first reset, so a bad K6300_BIND or K6300_PORT_OFFSET stops
// the program before it prints anything; the reset closes every host socket.
void standin_transport_reset(void) {
  configure();
  k6300host_close_sockets();
  k6300host_tcp_reset();
}

// --- host controls ----------------------------------------------------------

void k6300host_net_configure(void) { configure(); }

uint16 k6300host_port_offset(void) {
  configure();
  return g_port_offset;
}

uint32 k6300host_bind_addr(void) {
  configure();
  return g_bind_addr;
}

void k6300host_set_listen_hook(K6300ListenHook hook) { g_listen_hook = hook; }
K6300ListenHook k6300host_listen_hook(void) { return g_listen_hook; }

void k6300host_set_port_offset(uint16 offset) {
  g_offset_forced = true;
  g_port_offset = offset;
}

bool k6300host_set_bind_address(const char *text) {
  uint32 addr;
  if (!text || !parse_ipv4(text, &addr)) return false;
  g_bind_forced = true;
  g_bind_addr = addr;
  return true;
}

int k6300host_socket_fd(uint8 s) { return s < 8 ? g_fd[s] : -1; }

void k6300host_set_socket_fd(uint8 s, int fd) {
  if (s >= 8) return;
  if (g_fd[s] >= 0) close(g_fd[s]);
  g_fd[s] = fd;
}

void k6300host_close_sockets(void) {
  for (uint8 s = 0; s < 8; ++s) k6300host_set_socket_fd(s, -1);
}
