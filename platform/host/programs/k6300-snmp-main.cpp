// Entry of k6300-snmp: the program's manners as a host program (--help,
// --version, settings checked before anything runs), then the firmware's own
// main, compiled from App/source/main.cpp under the name board_main.

#include "host_board.h"
#include "host_program.h"
#include "host_settings.h"

// Declared at file scope on purpose: inside the unnamed namespace below it would name a different
// function, and the link would fail. It takes no arguments, so the command line never reaches the
// firmware.
int board_main(void);

namespace {

// k6300-snmp runs the SNMPv1 agent; k6300-snmp-v2c, the same program with
// the agent built with SNMP_V2C=1.
#if SNMP_V2C
#define PROGRAM_NAME "k6300-snmp-v2c"
// Pasted into the middle of the description below, which goes on with "(" and the default port.
// The text therefore ends in a newline without a full stop, in both variants.
#define PROGRAM_ANSWERS                                                        \
  "SNMPv1 and SNMPv2c requests (Get, GetNext, Set; GetBulk with SNMPv2c) on\n" \
  "UDP. The board's port 161 is host port 161 + K6300_PORT_OFFSET\n"
#else
// Also chosen when SNMP_V2C is not defined at all, since #if then reads it as 0.
#define PROGRAM_NAME "k6300-snmp"
#define PROGRAM_ANSWERS                                                           \
  "SNMPv1 Get, GetNext and Set requests on UDP (k6300-snmp-v2c answers SNMPv2c\n" \
  "too). The board's port 161 is host port 161 + K6300_PORT_OFFSET\n"
#endif

// The mask has the bits 1, 2, 4, 16, 32, 64 and 128, together 0xF7: every setting but
// K6300_TCPSERVER_PASSES (bit 8). A setting missing from the mask is left out of a
// hostsettings_check on it, so a malformed value would show only at its first reader call, perhaps
// after console output has begun.
const HostProgramInfo kProgram = {
    PROGRAM_NAME,
    "The SNMP build of the K6300-EVB firmware on the simulated board: it brings the\n"
    "board up, prints the board's console (network banner, then a hex dump of every\n"
    "request and response) on standard output and answers\n" PROGRAM_ANSWERS
    "(" K6300_TEXT(K6300_HOST_DEFAULT_PORT) " by default) on K6300_BIND (" K6300_HOST_BIND
                                            " by default). Once it\n"
                                            "listens, one line on standard error says where:\n"
                                            "  " PROGRAM_NAME ": listening on udp " K6300_HOST_BIND
                                            ":" K6300_TEXT(K6300_HOST_DEFAULT_PORT) " (hardware port " K6300_TEXT(
                                                K6300_AGENT_PORT) "), community from ...",
    HOSTSETTING_BIT(HOSTSETTING_BIND) | HOSTSETTING_BIT(HOSTSETTING_PORT_OFFSET) |
        HOSTSETTING_BIT(HOSTSETTING_COMMUNITY) | HOSTSETTING_BIT(HOSTSETTING_TRACE_LEDS) |
        HOSTSETTING_BIT(HOSTSETTING_SYSNAME) | HOSTSETTING_BIT(HOSTSETTING_SYSLOCATION) |
        HOSTSETTING_BIT(HOSTSETTING_SYSCONTACT),
    "The console never holds up the agent: when standard output is a pipe or socket\n"
    "whose reader does not keep up, the oldest console bytes are dropped and counted\n"
    "on standard error; when its reader is gone, that is said once and the agent\n"
    "goes on answering. Files and terminals get every byte. SIGTERM and SIGINT\n"
    "stop the board at once, also as PID 1 of a container (status 143 or 130).",
    nullptr,
};

}  // namespace

int main(int argc, char **argv) {
  // Has to come before board_main, which starts the console output and the agent.
  hostboard_start_program(argc, argv, &kProgram);
  return board_main();
}
