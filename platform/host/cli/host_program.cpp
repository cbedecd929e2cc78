// Name, help, version and diagnostics of the host programs.

#include "host_program.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_settings.h"

#ifndef K6300_VERSION
#error "K6300_VERSION comes from the build"
#endif

namespace {

// Null until hostprog_start or hostprog_set_name stores a name. Only the pointer is kept, so the
// string has to outlive every later diagnostic.
const char *g_name;
// Null means no console is attached; vmessage then flushes standard output itself.
HostProgConsoleSync g_sync;

// Common path of the diagnostics. The caller starts and ends args; kind is put between the
// program's name and the text, and is empty for plain errors and notes.
void vmessage(const char *kind, const char *format, va_list args) {
  // This runs before anything is printed, so console text already written comes out ahead of the
  // message. Without a hook, the comma expression flushes and yields true, which means no extra
  // line end is put in front.
  const bool line_ended = g_sync ? g_sync() : (fflush(stdout), true);
  // A message longer than 1023 octets is cut there by vsnprintf; the name, the kind and the line
  // end are added afterwards and survive the cut.
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  // One write, so the line is not split by another writer of the same file.
  fprintf(stderr, "%s%s: %s%s\n", line_ended ? "" : "\n", hostprog_name(), kind, text);
}

}  // namespace

const char *hostprog_name(void) { return g_name ? g_name : program_invocation_short_name; }
void hostprog_set_name(const char *name) { g_name = name; }
void hostprog_set_console_sync(HostProgConsoleSync sync) { g_sync = sync; }

void hostprog_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vmessage("", format, args);
  va_end(args);
}

void hostprog_note(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vmessage("", format, args);
  va_end(args);
}

void hostprog_warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vmessage("warning: ", format, args);
  va_end(args);
}

void hostprog_fail(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vmessage("", format, args);
  va_end(args);
  // exit, unlike _exit, runs the atexit handlers and flushes the standard streams, so console
  // output still buffered is not lost.
  exit(status);
}

void hostprog_print_help(const HostProgramInfo *info) {
  if (info->usage) printf("Usage: %s %s\n       %s --help | --version\n", info->name, info->usage, info->name);
  else printf("Usage: %s [--help | --version]\n", info->name);
  printf("\n%s\n", info->summary);
  if (info->settings) {
    printf(
        "\nSettings, from the environment (unset: the default; set: must be well formed,\n"
        "an empty value too, else exit status 2):\n");
    // Settings appear in the order of their ids, whatever order the program combined the bits in.
    for (int id = 0; id < HOSTSETTING_COUNT; ++id) {
      if (!(info->settings & HOSTSETTING_BIT(id))) continue;
      const HostSettingInfo *s = hostsettings_info((HostSettingId)id);
      // The meaning may run over lines; each one is indented under the first.
      printf("  %s (default: %s)\n      ", s->name, s->default_text);
      for (const char *c = s->meaning; *c; ++c) {
        if (*c == '\n') fputs("\n      ", stdout);
        else putchar(*c);
      }
      putchar('\n');
    }
  }
  if (info->notes) printf("\n%s\n", info->notes);
  printf(
      "\nExit status: 0 after --help or --version, or a bounded run that ended as planned;\n"
      "1 the board could not start (its port cannot be bound); 2 an unknown argument or\n"
      "a malformed setting. Otherwise the board runs until it is stopped by a signal.\n");
}

void hostprog_start(int argc, char **argv, const HostProgramInfo *info) {
  // Set before the arguments are looked at, so a refusal below already carries the program's name.
  g_name = info->name;
  if (argc < 2) return;
  const char *arg = argv[1];
  if (argc == 2 && (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)) {
    hostprog_print_help(info);
    // The flush decides the status: help written to a full disk or a closed output ends with 1
    // instead of 0.
    exit(fflush(stdout) == 0 ? HOSTPROG_EXIT_OK : HOSTPROG_EXIT_FAILURE);
  }
  if (argc == 2 && strcmp(arg, "--version") == 0) {
    printf("%s %s\n", info->name, K6300_VERSION);
    exit(fflush(stdout) == 0 ? HOSTPROG_EXIT_OK : HOSTPROG_EXIT_FAILURE);
  }
  // Looks for the first argument that is unknown in itself. For "--help foo" the message names
  // foo; for "--help --version" the loop finds nothing and the line after it refuses the
  // combination.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--version") == 0) continue;
    hostprog_fail(HOSTPROG_EXIT_USAGE,
                  "unknown argument \"%s\"; the board takes its settings from the environment (see --help)", argv[i]);
  }
  hostprog_fail(HOSTPROG_EXIT_USAGE, "--help and --version stand alone (see --help)");
}
