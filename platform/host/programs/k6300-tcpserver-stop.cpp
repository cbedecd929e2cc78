// Host side of k6300-tcpserver. The sample server never returns: with the
// placeholder accept it closes hardware socket 0 once per pass, for ever.
// Each close command on socket 0 is one accept pass; after the last allowed
// one the process ends with status 0, so the program never spins unbounded.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "standin.h"

namespace {

const unsigned long kDefaultPasses = 3;
const unsigned long kMostPasses = 1000000;

unsigned long g_limit;
unsigned long g_passes;

unsigned long passes_from_env(void) {
  const char *text = getenv("K6300_TCPSERVER_PASSES");
  if (text == nullptr || *text == '\0') return kDefaultPasses;
  char *end = nullptr;
  errno = 0;
  const unsigned long n = strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || n < 1 || n > kMostPasses) {
    fprintf(stderr, "k6300-tcpserver: K6300_TCPSERVER_PASSES must be a whole number from 1 to %lu; using %lu\n",
            kMostPasses, kDefaultPasses);
    return kDefaultPasses;
  }
  return n;
}

void count_pass(uint8 s, uint8 command) {
  if (s != 0 || command != Sn_CR_CLOSE) return;
  if (++g_passes < g_limit) return;
  fflush(stdout);
  fprintf(stderr, "k6300-tcpserver: stopped after %lu accept passes\n", g_passes);
  exit(0);
}

}  // namespace

void tcpserverStopAfterPasses(void) {
  g_limit = passes_from_env();
  g_passes = 0;
  standin_set_command_hook(count_pass);
}
