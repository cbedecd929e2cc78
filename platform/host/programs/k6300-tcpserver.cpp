// k6300-tcpserver: brings the simulated board up as far as the socket layer
// needs (console, chip reset, SPI link, chip initialisation) and runs the
// sample TCP server, whose trace goes to standard output.
//
// This unit includes the socket layer's header, so it keeps clear of the host
// headers that define the same names; the host-side stop lives in
// k6300-tcpserver-stop.cpp.

#include "board.h"
#include "k6300.h"
#include "netsock.h"

// Ends the process after K6300_TCPSERVER_PASSES accept passes (default 3).
void tcpserverStopAfterPasses(void);

int main(void) {
  USART1_Init();
  Reset_K6300();
  QOR_SPI_Init();
  qorInit();
  tcpserverStopAfterPasses();
  return PelkaTCPServer() == -1 ? 1 : 0;
}
