// Counting and reporting of the target checks.

#include "check.h"

#include <string.h>

#include "target_console.h"

namespace {

// Each check adds one to exactly one of these counters. Nothing here resets them, so a caller can
// compare check_failures() before and after a stretch of checks.
int g_passed;
int g_failed;

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void fail(const char *file, int line, const char *what) {
  g_failed++;
  tgt_say("FAIL %s:%d: %s\n", base_name(file), line, what);
}

// newlib-nano's printf has no long long conversions.
const char *decimal(long long v, char (&text)[24]) {
  // Digits are written from the end backwards, so the result points inside text and lives only as
  // long as that buffer.
  char *p = text + sizeof text - 1;
  *p = '\0';
  // Negating as unsigned keeps the most negative value from overflowing: it gives
  // 9223372036854775808.
  unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  do {
    *--p = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  return p;
}

}  // namespace

void check_result(bool ok, const char *file, int line, const char *what) {
  if (ok) g_passed++;
  else fail(file, line, what);
}

void check_equal(long long got, long long want, const char *file, int line, const char *what) {
  if (got == want) {
    g_passed++;
    return;
  }
  fail(file, line, what);
  // Two buffers, because both strings must survive until the one print below.
  char g[24], w[24];
  tgt_say("     got %s (0x%08lx), want %s (0x%08lx)\n", decimal(got, g), (unsigned long)got, decimal(want, w),
          (unsigned long)want);
}

static void dump(const char *label, const uint8_t *p, size_t n) {
  tgt_say("     %s (%u octets):", label, (unsigned)n);
  for (size_t i = 0; i < n; i++) {
    if (i % 16 == 0) tgt_say("\n      ");
    tgt_say(" %02x", p[i]);
  }
  tgt_say("\n");
}

void check_bytes(const uint8_t *got, size_t got_len, const uint8_t *want, size_t want_len, const char *file, int line,
                 const char *what) {
  // With both lengths zero memcmp is skipped, so null pointers pass.
  if (got_len == want_len && (want_len == 0 || memcmp(got, want, want_len) == 0)) {
    g_passed++;
    return;
  }
  fail(file, line, what);
  // If one side is a prefix of the other, this stops at the shorter length: 3 matching octets
  // against 5 report octet 3.
  size_t first = 0;
  while (first < got_len && first < want_len && got[first] == want[first]) first++;
  tgt_say("     first difference at octet %u\n", (unsigned)first);
  dump("got", got, got_len);
  dump("want", want, want_len);
}

void check_text(const char *got, const char *want, const char *file, int line, const char *what) {
  if (strcmp(got, want) == 0) {
    g_passed++;
    return;
  }
  fail(file, line, what);
  // Dumped as octets, so differing control characters such as \r stay visible.
  dump("got", (const uint8_t *)got, strlen(got));
  dump("want", (const uint8_t *)want, strlen(want));
}

int check_failures(void) { return g_failed; }
int check_passed(void) { return g_passed; }
