#ifndef K6300_TARGET_CHECK_H
#define K6300_TARGET_CHECK_H

// Checks of the target image. Each CHECK counts one passed or failed
// condition; a failure is reported with its place and, for the _EQ form, both
// values. The run ends with one summary line.

#include <stddef.h>
#include <stdint.h>

void check_result(bool ok, const char *file, int line, const char *what);
void check_equal(long long got, long long want, const char *file, int line, const char *what);
void check_bytes(const uint8_t *got, size_t got_len, const uint8_t *want, size_t want_len, const char *file, int line,
                 const char *what);
void check_text(const char *got, const char *want, const char *file, int line, const char *what);
int check_failures(void);

#define CHECK(cond) check_result((cond), __FILE__, __LINE__, #cond)
#define CHECK_EQ(got, want) check_equal((long long)(got), (long long)(want), __FILE__, __LINE__, #got " == " #want)
#define CHECK_BYTES(got, got_len, want, want_len)                                                               \
  check_bytes((const uint8_t *)(got), (size_t)(got_len), (const uint8_t *)(want), (size_t)(want_len), __FILE__, \
              __LINE__, #got)
#define CHECK_TEXT(got, want) check_text((got), (want), __FILE__, __LINE__, #got)

// Groups of checks, one per module; each is linked only when its module is.
void checks_platform(void);
void checks_agent(void);
void checks_table(void);
void checks_romnode(void);
void checks_web(void);
void checks_netsock(void);
void checks_main(void);

#endif
