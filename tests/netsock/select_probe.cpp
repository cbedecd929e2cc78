// Calls qor_select from a unit that includes no host header defining fd_set
// or timeval.

#include "select_probe.h"

#include "netsock.h"

int selectProbeWithNulls(void) { return qor_select(0, nullptr, nullptr, nullptr, nullptr); }

int selectProbeWithRecords(void) {
  fd_set readset, writeset, exceptset;
  timeval timeout;
  return qor_select(8, &readset, &writeset, &exceptset, &timeout);
}
