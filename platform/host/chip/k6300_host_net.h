#ifndef K6300_HOST_NET_H
#define K6300_HOST_NET_H

// Host-only controls of the simulated K6300's network side: where its UDP
// sockets listen on the host, the host descriptors behind the hardware
// sockets, and what the chip holds as network parameters. For host programs
// and tests; the firmware never includes this header.
//
// Hardware UDP and TCP port P listens on host port P + offset at the bind
// address (TCP: k6300_tcp.cpp).
// Defaults: offset 1000 and 127.0.0.1, so the agent's port 161 answers on
// 127.0.0.1:1161 without root and without being reachable from a network.
// The host program's settings K6300_BIND and K6300_PORT_OFFSET
// (host_settings.h) are read once, at the first use; a malformed one ends the
// program with status 2. A UDP socket() whose host port cannot be bound
// (taken, or not an address of this host) reports the address and reason on
// standard error and exits with status 1.

#include "host_settings.h"
#include "k6300.h"

#define K6300_DEFAULT_PORT_OFFSET HOSTSETTINGS_DEFAULT_PORT_OFFSET
#define K6300_DEFAULT_BIND HOSTSETTINGS_DEFAULT_BIND

// Reads K6300_BIND and K6300_PORT_OFFSET now (exits with status 2 on a bad
// value). Later calls and the other functions here use what was read.
void k6300host_net_configure(void);

// The settings in effect. The bind address is in network byte order.
uint16 k6300host_port_offset(void);
uint32 k6300host_bind_addr(void);

// Override the settings for tests; they win over the environment.
void k6300host_set_port_offset(uint16 offset);
// Returns false (setting unchanged) when text is no dotted-quad IPv4 address.
bool k6300host_set_bind_address(const char *text);

// Told each time a UDP socket() has bound its host socket: the hardware
// socket and port, and where it listens on the host (address in network byte
// order). nullptr removes it.
typedef void (*K6300ListenHook)(uint8 s, uint16 hw_port, uint32 addr_be, uint16 host_port);
void k6300host_set_listen_hook(K6300ListenHook hook);
K6300ListenHook k6300host_listen_hook(void);

// The same for TCP: told each time a host listening socket opens for a
// hardware TCP port (k6300_tcp.cpp), at the first listen on that port.
void k6300host_set_stream_listen_hook(K6300ListenHook hook);
// Closes every TCP connection and listening socket; part of Reset_K6300.
void k6300host_tcp_reset(void);

// getSn_RX_RSR with nothing pending sleeps until a datagram comes (the
// default, so an idle board leaves the host's processor alone) or, with
// false, returns 0 at once (for tests that query an empty socket).
void k6300host_set_idle_wait(bool wait);

// Host UDP descriptor behind hardware socket s (0..7), or -1 when it has none.
int k6300host_socket_fd(uint8 s);
// Gives socket s a new descriptor (or -1), closing the one it had.
void k6300host_set_socket_fd(uint8 s, int fd);
// Closes every host descriptor; part of Reset_K6300.
void k6300host_close_sockets(void);

// The network parameters the chip holds, their overrides and the chip-call
// counts are the stand-in's: standin.h.

#endif
