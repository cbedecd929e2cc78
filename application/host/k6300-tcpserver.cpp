// k6300-tcpserver: brings the simulated board up as far as the socket layer
// needs (console, chip reset, SPI link, chip initialisation) and runs the
// sample TCP server, whose trace goes to standard output.
//
// This unit includes the socket layer's header, so it keeps clear of the host
// headers that define the same names; the host-side stop lives in
// k6300-tcpserver-stop.cpp.

#include "board.h"
#include "host_program.h"
#include "host_settings.h"
#include "k6300.h"
#include "netsock.h"

// Ends the process after K6300_TCPSERVER_PASSES accept passes (default 3).
void tcpserverStopAfterPasses(void);
void hostboard_start_program(int argc, char **argv, const HostProgramInfo *info);

namespace {

const HostProgramInfo kProgram = {
    "k6300-tcpserver",
    "The socket layer's sample TCP server (hardware port 1100) on the simulated\n"
    "board: it brings the board up as far as the socket layer needs and runs the\n"
    "server, whose trace is the console on standard output. The simulated chip\n"
    "carries no TCP traffic, so each accept pass finds no connection; after\n"
    "K6300_TCPSERVER_PASSES passes the program says so on standard error and\n"
    "exits with status 0.",
    HOSTSETTING_BIT(HOSTSETTING_TCPSERVER_PASSES) | HOSTSETTING_BIT(HOSTSETTING_BIND) |
        HOSTSETTING_BIT(HOSTSETTING_PORT_OFFSET),
    nullptr,
    nullptr,
};

}  // namespace

int main(int argc, char **argv) {
  hostboard_start_program(argc, argv, &kProgram);
  USART1_Init();
  Reset_K6300();
  QOR_SPI_Init();
  qorInit();
  tcpserverStopAfterPasses();
  return PelkaTCPServer() == -1 ? 1 : 0;
}
