#ifndef HOST_BOARD_H
#define HOST_BOARD_H

// Host-only view of the simulated board support, for host programs and tests.
//
// The serial console is standard output, fully buffered from USART1_Init on
// and shown whenever the board waits (Delay_ms) or idles (Main_Menu, the chip
// stand-in's idle poll). LED changes go to standard error when
// K6300_TRACE_LEDS is 1, never to the console.

#include <stdint.h>

#include "standin.h"

// Puts the console behind standard output (board_console.cpp): a file or a
// terminal gets every byte; a pipe or socket is written by a console thread
// from a bounded ring, so a reader that stalls or goes away never holds up or
// kills the board. Host programs call it once, before the firmware runs.
void hostboard_start_console(void);

// Writes out what the console holds, waiting at most ms for a pipe's reader.
void hostboard_flush_console(int ms);

// SIGTERM and SIGINT end the board at once, with its console written out:
// a thread of its own takes them (the firmware's thread never sees them), so
// they work the same when the board is PID 1 of a container, where a signal
// without a handler is ignored. The status is the signal's (128 + its number,
// 143 or 130, as PID 1).
void hostboard_stop_on_signals(void);

// What a board program's main does before the firmware runs: its command line
// (--help, --version, nothing else: hostprog_start), every setting it reads
// checked now (hostsettings_check), the stop on signals, then the console.
struct HostProgramInfo;
void hostboard_start_program(int argc, char **argv, const HostProgramInfo *info);

// LED states and delay counts are the stand-in's board counters (standin.h).
// Tests set this to skip the real wait in Delay_ms (calls are still counted).
void hostboard_set_delay_real(bool real);

// Observer of the board-support calls the firmware makes, told one line per
// call: "USART1_Init()", "EXTI_IMR_EMR_enable()", "LED3_onoff(1)",
// "Delay_ms(50)", "UserSnmpDemo()", "Main_Menu()". nullptr removes it.
typedef void (*HostBoardObserver)(const char *line);
void hostboard_set_observer(HostBoardObserver observer);
// Tells the observer of a call made by the host layer's own stand-ins.
void hostboard_notify(const char *line);

// Called with the routine's name when the firmware hands over to UserSnmpDemo
// or Main_Menu, before the application starts; a test may leave from there
// (e.g. with siglongjmp). nullptr removes it.
typedef void (*HostBoardHandoverHook)(const char *routine);
void hostboard_set_handover_hook(HostBoardHandoverHook hook);
// Used by the application stand-ins: tells the observer and the hook.
void hostboard_handover(const char *routine);

#endif
