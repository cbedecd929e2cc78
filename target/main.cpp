// The target image: runs every group of checks whose module is linked and
// prints one summary line. The exit status is 0 only when every check passed.

#include <stdio.h>

#include "check.h"
#include "target_console.h"

int check_passed(void);

namespace {

struct Group {
  const char *name;
  void (*run)(void);
};

const Group g_groups[] = {
    {"platform", checks_platform},
#ifdef K6300_TARGET_AGENT
    {"table", checks_table},       {"agent", checks_agent},
#endif
#ifdef K6300_TARGET_ROMNODE
    {"romnode", checks_romnode},
#endif
#ifdef K6300_TARGET_WEB
    {"web", checks_web},
#endif
#ifdef K6300_TARGET_NETSOCK
    {"netsock", checks_netsock},
#endif
#ifdef K6300_TARGET_MAIN
    {"main", checks_main},
#endif
};

}  // namespace

int target_main(void) {
  // Unbuffered, so captured console text is complete whenever a check reads it.
  setvbuf(stdout, nullptr, _IONBF, 0);
  for (const Group &g : g_groups) {
    const int before_pass = check_passed(), before_fail = check_failures();
    g.run();
    tgt_say("target: %-8s %d passed, %d failed\n", g.name, check_passed() - before_pass,
            check_failures() - before_fail);
  }
  tgt_say("target: %d passed, %d failed\n", check_passed(), check_failures());
  return check_failures() == 0 && check_passed() > 0 ? 0 : 1;
}
