#ifndef STANDIN_INTERNAL_H
#define STANDIN_INTERNAL_H

// Between the stand-in's own files: the register model tells the TCP model
// of each command and of a register reset.

#include "k6300.h"

// Called for every command given to socket s, before the register model
// changes the status (so the TCP model still sees the old one).
void standin_tcp_command(uint8 s, uint8 command);
// Called once socket s has gone from SOCK_INIT to SOCK_LISTEN.
void standin_tcp_listening(uint8 s);
// Forgets every connection and buffer, telling no transport.
void standin_tcp_reset(void);

#endif
