#ifndef HOST_PROGRAM_H
#define HOST_PROGRAM_H

// What every host program of the simulated board does the same way: its name
// on every diagnostic, --help and --version, and the refusal of anything else
// on its command line. Host-only; the firmware never includes this header.
//
// Exit statuses shared by the host programs:
//   0  --help or --version, or a bounded run that ended as planned
//   1  the board could not start (e.g. its port cannot be bound)
//   2  a usage error: an unknown argument or a malformed K6300_* setting

#include <stdint.h>

#define HOSTPROG_EXIT_OK 0
#define HOSTPROG_EXIT_FAILURE 1
#define HOSTPROG_EXIT_USAGE 2

// One program's help, kept next to its entry point.
struct HostProgramInfo {
  const char *name;     // "k6300-snmp"
  const char *summary;  // one paragraph: what the program is and does
  uint32_t settings;    // the K6300_* settings it reads: HOSTSETTING_BIT(...) | ...
  const char *notes;    // more paragraphs after the settings table, or null
  const char *usage;    // the arguments of a run ("[--shorten] SITE"), or null when it takes none
};

// Handles the command line: --help (or -h) prints the help on standard output
// and exits 0, --version prints the version and exits 0, any other argument is
// refused on standard error with exit status 2. With no arguments it returns.
// Also makes info->name the name on every diagnostic.
void hostprog_start(int argc, char **argv, const HostProgramInfo *info);

// The help text hostprog_start prints, for tests and other fronts.
void hostprog_print_help(const HostProgramInfo *info);

// The name diagnostics begin with: the one given to hostprog_start or
// hostprog_set_name, else the name the process was started under.
const char *hostprog_name(void);
void hostprog_set_name(const char *name);

// Diagnostics on standard error, each on a line of its own that begins with
// the program's name: "NAME: TEXT\n" (hostprog_warning: "NAME: warning: TEXT").
// When standard output and standard error are one file and the console's last
// line is unfinished, a line end comes first, so the message never sticks to
// the console's text.
void hostprog_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same for a line that reports, not complains ("NAME: listening on ...").
void hostprog_note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void hostprog_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
// hostprog_error, then exit with the status.
[[noreturn]] void hostprog_fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The console tells the diagnostics how to make way for them: flush what it
// holds and say whether its last byte written ended a line. Without one,
// diagnostics flush standard output and assume an ended line.
typedef bool (*HostProgConsoleSync)(void);
void hostprog_set_console_sync(HostProgConsoleSync sync);

#endif
