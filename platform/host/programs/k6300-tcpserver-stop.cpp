// Host side of k6300-tcpserver. The sample server never returns: with the
// placeholder accept it closes hardware socket 0 once per pass, for ever.
// Each close command on socket 0 is one accept pass; after the last allowed
// one the process ends with status 0, so the program never spins unbounded.

#include <stdio.h>
#include <stdlib.h>

#include "host_program.h"
#include "host_settings.h"
#include "standin.h"

namespace {

unsigned long g_limit;
unsigned long g_passes;

void count_pass(uint8 s, uint8 command) {
  if (s != 0 || command != Sn_CR_CLOSE) return;
  if (++g_passes < g_limit) return;
  fflush(stdout);
  hostprog_note("stopped after %lu accept passes", g_passes);
  exit(0);
}

}  // namespace

void tcpserverStopAfterPasses(void) {
  g_limit = hostsettings_tcpserver_passes();
  g_passes = 0;
  standin_set_command_hook(count_pass);
}
