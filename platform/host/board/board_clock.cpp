// The current time in seconds, as the firmware reads it with time(), on the
// host: a monotonic clock, so the agent's uptime (the difference of two
// readings) never jumps when someone sets the host's wall clock. The programs
// that carry firmware reading the time link with --wrap=time, which sends the
// firmware's calls here; the readings count seconds from an arbitrary start,
// which is all the firmware uses them for.

#include <time.h>

extern "C" time_t __wrap_time(time_t *out) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}
