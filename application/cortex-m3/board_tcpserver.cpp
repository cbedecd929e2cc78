// The socket layer's sample TCP server on the emulated board: the board is
// brought up as far as the socket layer needs (console, chip reset, SPI link,
// chip initialisation), as the host program k6300-tcpserver does, and the
// server runs; it never returns but on a failed step.

#include "board.h"
#include "k6300.h"
#include "netsock.h"

// This build sets up no timer, so the tick never runs.
void Timer2_ISR(void) {}

int main(void) {
  USART1_Init();
  Reset_K6300();
  QOR_SPI_Init();
  qorInit();
  const int status = PelkaTCPServer();
  for (;;) asm volatile("wfi");
  return status;
}
