#ifndef K6300_HOST_NET_H
#define K6300_HOST_NET_H

// Host-only controls of the simulated K6300's network side: where its UDP
// sockets listen on the host, the host descriptors behind the hardware
// sockets, and what the chip holds as network parameters. For host programs
// and tests; the firmware never includes this header.
//
// Hardware UDP port P listens on host port P + offset at the bind address.
// Defaults: offset 1000 and 127.0.0.1, so the agent's port 161 answers on
// 127.0.0.1:1161 without root and without being reachable from a network.
// Environment of the host program, read once, at the first use:
//   K6300_BIND         IPv4 address to bind (dotted quad; 0.0.0.0 = all)
//   K6300_PORT_OFFSET  whole number 0..65535 added to every local port
//                      (0 gives the real port numbers)
// An empty variable counts as unset. A malformed value is reported on
// standard error and the program exits with status 2. A UDP socket() whose
// host port cannot be bound (taken, or not an address of this host) reports
// the address and reason on standard error and exits with status 1.

#include "k6300.h"

#define K6300_DEFAULT_PORT_OFFSET 1000
#define K6300_DEFAULT_BIND "127.0.0.1"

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

// Host UDP descriptor behind hardware socket s (0..7), or -1 when it has none.
int k6300host_socket_fd(uint8 s);
// Gives socket s a new descriptor (or -1), closing the one it had.
void k6300host_set_socket_fd(uint8 s, int fd);
// Closes every host descriptor; part of Reset_K6300.
void k6300host_close_sockets(void);

// The network parameters the chip holds, their overrides and the chip-call
// counts are the stand-in's: standin.h.

#endif
