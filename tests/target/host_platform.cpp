// The ground the target checks (target/checks_*.cpp) stand on, on the host,
// so the same checks run here under CTest as on the emulated Cortex-M3:
//  - the console: standard output, captured through a temporary file while
//    a check asks for it; the checks' own report goes to the real standard
//    output;
//  - time(): the check clock (the program links with --wrap=time);
//  - the tick: the host's TIM2 model (stm32_tick) calls Timer2_ISR;
//  - the stack depth: not measured here (the host's stack is not the
//    board's); the emulated run reports it;
//  - the ROM fixture: written with the image writer and programmed into the
//    host flash at ROM_BASE before the checks start.

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board.h"
#include "fyrnpack.h"
#include "host_flash.h"
#include "rom_fixture.h"
#include "stack_probe.h"
#include "stm32_tick.h"
#include "target_console.h"
#include "target_standin.h"

int target_main(void);

namespace {

int g_report_fd = -1;   // the real standard output
int g_capture_fd = -1;  // the temporary file behind the capture
bool g_capturing;
char g_captured[TGT_CONSOLE_CAPACITY + 1];
size_t g_captured_len;
size_t g_dropped;
long long g_seconds;
uint64_t g_ticks_at_start;

// Reads what the capture file holds into g_captured.
void collect(void) {
  fflush(stdout);
  const off_t end = lseek(g_capture_fd, 0, SEEK_END);
  const size_t have = end > 0 ? (size_t)end : 0;
  const size_t capacity = TGT_CONSOLE_CAPACITY;
  g_captured_len = have < capacity ? have : capacity;
  g_dropped = have - g_captured_len;
  const ssize_t n = pread(g_capture_fd, g_captured, g_captured_len, 0);
  g_captured_len = n > 0 ? (size_t)n : 0;
  g_captured[g_captured_len] = '\0';
}

[[noreturn]] void die(const char *what) {
  fprintf(stderr, "target-checks: %s\n", what);
  exit(1);
}

// Writes the fixture files into a temporary folder, packs them and programs
// the image into the host flash.
void program_rom_fixture(void) {
  char dir[] = "/tmp/k6300-target-checks-XXXXXX";
  if (!mkdtemp(dir)) die("cannot make a temporary folder");
  const std::string base = dir;
  std::vector<std::string> paths, made;
  for (const char *sub : {"/a", "/b"}) mkdir((base + sub).c_str(), 0755);
  for (const RomFixtureFile &f : rom_fixture_files) {
    const std::string path = base + "/" + f.path;
    FILE *out = fopen(path.c_str(), "wb");
    if (!out) die("cannot write a fixture file");
    for (uint32_t i = 0; i < f.size; i++) fputc(rom_fixture_byte(f.seed, i), out);
    if (fclose(out) != 0) die("cannot write a fixture file");
    paths.push_back(path);
  }
  const std::string image = base + "/fixture.rom";
  const fyrnpack::Outcome outcome = fyrnpack::make_rom_image(paths, image, [](int) {});
  std::string error;
  const bool programmed = outcome.ok && host_flash_program_file(image, &error);
  for (const std::string &p : paths) remove(p.c_str());
  remove(image.c_str());
  for (const char *sub : {"/a", "/b", ""}) rmdir((base + sub).c_str());
  if (!outcome.ok) die(outcome.error.c_str());
  if (!programmed) die(error.c_str());
}

}  // namespace

// ---- console ----

void tgt_console_capture(bool on) {
  fflush(stdout);
  if (on == g_capturing) return;
  if (on) {
    dup2(g_capture_fd, STDOUT_FILENO);
  } else {
    collect();
    dup2(g_report_fd, STDOUT_FILENO);
  }
  g_capturing = on;
}

void tgt_console_clear(void) {
  fflush(stdout);
  if (ftruncate(g_capture_fd, 0) != 0) die("cannot empty the console capture");
  lseek(g_capture_fd, 0, SEEK_SET);
  g_captured_len = 0;
  g_dropped = 0;
  g_captured[0] = '\0';
}

const char *tgt_console_text(void) {
  if (g_capturing) collect();
  return g_captured;
}

size_t tgt_console_len(void) {
  if (g_capturing) collect();
  return g_captured_len;
}

size_t tgt_console_dropped(void) {
  if (g_capturing) collect();
  return g_dropped;
}

void tgt_say(const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  const size_t len = (size_t)n < sizeof text ? (size_t)n : sizeof text - 1;
  if (write(g_report_fd, text, len) != (ssize_t)len) die("cannot write the report");
}

// ---- time ----

void tgt_set_seconds(long long seconds) { g_seconds = seconds; }
long long tgt_seconds(void) { return g_seconds; }

extern "C" time_t __wrap_time(time_t *t) {
  if (t) *t = (time_t)g_seconds;
  return (time_t)g_seconds;
}

// ---- tick ----

// The period is given in the Cortex-M3's cycles; the host ticks every 20 us,
// fast enough that the check's wait of 1002 ticks takes a few hundredths of
// a second.
void tgt_tick_start(uint32) {
  g_ticks_at_start = stm32tick_count();
  stm32tick_set(true, 20000);
}

void tgt_tick_stop(void) { stm32tick_set(false, 0); }

uint32 tgt_tick_interrupts(void) { return (uint32)(stm32tick_count() - g_ticks_at_start); }

// ---- stack ----

uint32_t stack_used(void (*fn)(void)) {
  fn();
  return 0;
}

// ---- what the SNMP build hands over to; the checks never start it ----

void UserSnmpDemo(void) { die("UserSnmpDemo is not part of the checks"); }

int main(void) {
  g_report_fd = dup(STDOUT_FILENO);
  FILE *capture = tmpfile();
  if (g_report_fd < 0 || !capture) die("cannot set up the console capture");
  g_capture_fd = fileno(capture);
  program_rom_fixture();
  return target_main();
}
